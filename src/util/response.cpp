/*
 * Builds the JSON reply text by appending its parts to one string; both public functions end in
 * the same helper, so their output has the same shape.
 */
#include "util/response.hpp"

#include <charconv>

#include "conf/messages.hpp"
#include "util/json_writer.hpp"

namespace util {

namespace {

// Written directly: every reply and broadcast passes here, and only msg, data and the route
// vary.
std::string Envelope(int code, std::int64_t count, std::string_view msg, std::string_view data,
                     const Route& route) {
  // The payload goes in verbatim, so an empty one would leave the data key without a value and
  // break the JSON. Code and msg are replaced along with it; count and route stay as given.
  bool failed = data.empty();
  if (failed) {
    code = CodeFail;
    msg = conf::msg::kSerializeFailed;
    data = "null";
  }
  // The longest 64-bit value takes 20 characters, 19 digits and a sign, so to_chars cannot run out
  // of room.
  char number[24];
  std::string out;
  out.reserve(64 + msg.size() + data.size() + route.cls.size() + route.type.size());
  out.append("{\"code\":");
  out.append(number, std::to_chars(number, number + sizeof number, code).ptr);
  out.append(",\"count\":");
  out.append(number, std::to_chars(number, number + sizeof number, count).ptr);
  out.append(",\"msg\":");
  util::AppendQuoted(out, msg);
  out.append(",\"data\":");
  out.append(data);
  out.append(",\"route\":{\"class\":");
  util::AppendQuoted(out, route.cls);
  out.append(",\"type\":");
  util::AppendQuoted(out, route.type);
  out.append("}}");
  return out;
}

}  // namespace

std::string Response::Serialize() const {
  return Envelope(code, count, msg, data, route);
}

std::string Build(int code, std::string_view msg, std::string_view data_json, const Route& route) {
  return Envelope(code, 0, msg, data_json, route);
}

}  // namespace util
