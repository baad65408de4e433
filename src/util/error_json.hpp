#pragma once
#include <string>

#include "util/error.hpp"
#include "util/json_writer.hpp"

namespace util {

// An error as a JSON payload: {"error": text}.
inline std::string ErrorJson(const Error& err) {
  JsonWriter w;
  w.BeginObject().Key("error").String(err.Text()).EndObject();
  return w.Take();
}

}  // namespace util
