#include "util/response.hpp"

#include "conf/messages.hpp"
#include "util/json_writer.hpp"

namespace util {

namespace {

std::string Envelope(int code, std::int64_t count, std::string_view msg, std::string_view data,
                     const Route& route) {
  bool failed = data.empty();
  util::JsonWriter w;
  w.BeginObject();
  w.Key("code").Int(failed ? CodeFail : code);
  w.Key("count").Int(count);
  w.Key("msg").String(failed ? conf::msg::kSerializeFailed : msg);
  w.Key("data").Raw(failed ? std::string_view("null") : data);
  w.Key("route").BeginObject();
  w.Key("class").String(route.cls);
  w.Key("type").String(route.type);
  w.EndObject();
  w.EndObject();
  return w.Take();
}

}  // namespace

std::string Response::Serialize() const {
  return Envelope(code, count, msg, data, route);
}

std::string Build(int code, std::string_view msg, std::string_view data_json, const Route& route) {
  return Envelope(code, 0, msg, data_json, route);
}

}  // namespace util
