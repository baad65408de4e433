/*
 * Wraps an already serialized JSON payload in the reply envelope; Build fills a Response and
 * Serialize writes it.
 */
#include "websocket/response.hpp"

#include "util/json_writer.hpp"

namespace websocket {

std::string Response::Serialize() const {
  // Empty data would leave the raw value blank and break the JSON, so failure code, failure
  // message and null replace it; count and route stay.
  bool failed = data.empty();
  util::JsonWriter w;
  w.BeginObject();
  w.Key("code").Int(failed ? CodeFail : code);
  w.Key("count").Int(count);
  w.Key("msg").String(failed ? kSerializeFailed : std::string_view(msg));
  w.Key("data").Raw(failed ? std::string_view("null") : std::string_view(data));
  w.Key("route").BeginObject();
  w.Key("class").String(route.cls);
  w.Key("type").String(route.type);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

std::string Build(int code, std::string_view msg, std::string_view data_json, const Route& route) {
  Response r;
  r.code = code;
  r.msg = std::string(msg);
  r.data = std::string(data_json);
  r.route = route;
  return r.Serialize();
}

}  // namespace websocket
