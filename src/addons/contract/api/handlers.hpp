#pragma once
#include "server/http_types.hpp"

// Management handlers, one namespace per handler class.
namespace addons::contract::api {

using server::Request;
using server::Response;

namespace Active {
void Html(Request&, Response&);
void GetList(Request&, Response&);
void Edit(Request&, Response&);
void Create(Request&, Response&);
void Detail(Request&, Response&);
void GetRecycle(Request&, Response&);
void PopRecycle(Request&, Response&);
void Del(Request&, Response&);
void UploadImg(Request&, Response&);
}  // namespace Active

namespace Upload {
void GetList(Request&, Response&);
void Del(Request&, Response&);
void Img(Request&, Response&);
}  // namespace Upload

namespace ClientSetting {
void Detail(Request&, Response&);
void Edit(Request&, Response&);
}  // namespace ClientSetting

namespace User {
void Exit(Request&, Response&);
void LastVersion(Request&, Response&);
// The port and the machine's addresses, for the links the console gives to screens and pads.
void Addresses(Request& req, Response& res);
// The safety settings in force (EVENT_LOCKDOWN and the lists it sets), for the console.
void Security(Request& req, Response& res);
}  // namespace User

namespace ContractRound {
void GetList(Request&, Response&);
void Edit(Request&, Response&);
void Detail(Request&, Response&);
void Del(Request&, Response&);
}  // namespace ContractRound

namespace ContractClient {
void GetList(Request&, Response&);
void Edit(Request&, Response&);
void SaveSpareDynamic(Request&, Response&);
void Detail(Request&, Response&);
void Del(Request&, Response&);
void Clear(Request&, Response&);
}  // namespace ContractClient

namespace FireworksSetting {
void Detail(Request&, Response&);
void Edit(Request&, Response&);
void noticeActive();
}  // namespace FireworksSetting

}  // namespace addons::contract::api
