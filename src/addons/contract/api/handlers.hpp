#pragma once
#include "db/query.hpp"
#include "platform/platform.hpp"
#include "server/http_types.hpp"
#include "util/params.hpp"
#include "websocket/hub.hpp"
#include "websocket/services.hpp"

// Management handlers, one namespace per handler class. Those that tell the big screens to
// reload are handed the hub.
namespace addons::contract::api {

using server::HttpRequest;
using server::HttpResponse;

// Whether the request comes from the machine the server runs on (what may change that machine).
bool FromThisMachine(const HttpRequest& req);
// The machine's addresses, those a phone on the event network reaches first: IPv4, not loopback.
std::vector<platform::NetworkAddress> AddressesForPhones();

// The named request fields (PostParamToMap specifications) as the columns to write.
inline util::Error ReadColumns(util::ParamSource& req, const std::vector<std::string>& specs,
                               db::DataMap& out) {
  util::FieldList fields;
  util::Error err = util::PostParamToMap(req, specs, fields);
  out.assign(fields.begin(), fields.end());
  return err;
}

namespace Live {
// The current round's pads, screens and the server's state, for the console's live board.
void Board(websocket::Services& services, HttpRequest& req, HttpResponse& res);
}  // namespace Live

namespace Active {
void Html(HttpRequest&, HttpResponse&);
void GetList(HttpRequest&, HttpResponse&);
void Edit(HttpRequest&, HttpResponse&);
void Create(HttpRequest&, HttpResponse&);
void Detail(HttpRequest&, HttpResponse&);
void GetRecycle(HttpRequest&, HttpResponse&);
void PopRecycle(HttpRequest&, HttpResponse&);
void Del(HttpRequest&, HttpResponse&);
void UploadImg(HttpRequest&, HttpResponse&);
}  // namespace Active

namespace Upload {
void GetList(HttpRequest&, HttpResponse&);
void Del(HttpRequest&, HttpResponse&);
void Img(HttpRequest&, HttpResponse&);
}  // namespace Upload

namespace ClientSetting {
void Detail(HttpRequest&, HttpResponse&);
void Edit(HttpRequest&, HttpResponse&);
}  // namespace ClientSetting

namespace User {
void Exit(HttpRequest&, HttpResponse&);
void LastVersion(HttpRequest&, HttpResponse&);
// The port and the machine's addresses, for the links the console gives to screens and pads.
void Addresses(HttpRequest& req, HttpResponse& res);
// The safety settings in force (the lockdown and the lists it sets), for the console.
void Security(HttpRequest& req, HttpResponse& res);
// The console's lockdown switch (`on` 0 or 1), from this machine only; stored.
void Lockdown(HttpRequest& req, HttpResponse& res);
// What the pre-flight page checks: addresses and whether they answer, lockdown, key, disk, data
// folder, big screens, autostart, and the phone test's token.
void Preflight(websocket::Services& services, HttpRequest& req, HttpResponse& res);
// The phones that opened the phone test, newest first.
void Probes(HttpRequest& req, HttpResponse& res);
// Starting with the user's log-on (Windows): read, or set (`on` 0 or 1) from this machine.
void AutoStart(HttpRequest& req, HttpResponse& res);
}  // namespace User

namespace Probe {
// Public: the phone test's round trips (GET) and its report (POST), with the test's token.
void Report(HttpRequest& req, HttpResponse& res);
}  // namespace Probe

namespace ContractRound {
void GetList(HttpRequest&, HttpResponse&);
void Edit(websocket::Hub&, HttpRequest&, HttpResponse&);
void Detail(HttpRequest&, HttpResponse&);
// The round and its ink record go.
void Del(websocket::Services&, HttpRequest&, HttpResponse&);
// Live rounds with ink kept, and their sizes.
void Journals(HttpRequest&, HttpResponse&);
// A finished round as one zip: images, an animated SVG per signature, manifest and sums.
void Export(websocket::Services&, HttpRequest&, HttpResponse&);
// A finished round's strokes with their timing, for the big screen's replay.
void Timeline(websocket::Services&, HttpRequest&, HttpResponse&);
// A finished round's ink record goes; its images stay.
void ClearJournal(websocket::Services&, HttpRequest&, HttpResponse&);
}  // namespace ContractRound

namespace ContractClient {
void GetList(HttpRequest&, HttpResponse&);
void Edit(HttpRequest&, HttpResponse&);
void SaveSpareDynamic(HttpRequest&, HttpResponse&);
void Detail(HttpRequest&, HttpResponse&);
void Del(HttpRequest&, HttpResponse&);
void Clear(HttpRequest&, HttpResponse&);
// Each pad of a round (`round_id`) with its join token, for the QR codes and links.
void Tokens(HttpRequest&, HttpResponse&);
}  // namespace ContractClient

namespace FireworksSetting {
void Detail(HttpRequest&, HttpResponse&);
void Edit(websocket::Hub&, HttpRequest&, HttpResponse&);
void noticeActive(websocket::Hub& hub);
}  // namespace FireworksSetting

}  // namespace addons::contract::api
