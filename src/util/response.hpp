#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

enum Code : int {
  CodeSuccess = 0,
  CodeFail = -1,
  CodeFailNoRound = -2,
  CodeFailRoundOver = -3,
  CodeFailActiveOver = -4,
  CodeFailNoAcid = -5,
  CodeFailFalseAcid = -6,
};

struct Route {
  std::string cls;
  std::string type;
};

// The reply envelope of every websocket message and management reply.
struct Response {
  int code = CodeSuccess;
  std::int64_t count = 0;
  std::string msg;
  std::string data = "null";  // serialized JSON payload; empty means it could not be serialized
  Route route;

  // Compact JSON, keys in the order code, count, msg, data, route. A payload that could not
  // be serialized gives code -1, data null and msg::kSerializeFailed.
  std::string Serialize() const;
};

// Serialized envelope with count 0.
std::string Build(int code, std::string_view msg, std::string_view data_json, const Route& route);

}  // namespace util
