#pragma once
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace boost::json {
class value;
}

namespace util {

// The one JSON writer of the project: members in the order written, compact output.
class JsonWriter {
 public:
  // Room for a typical message up front, so that writing one rarely reallocates.
  JsonWriter() { out_.reserve(256); }
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view s);
  JsonWriter& Int(std::int64_t v);
  JsonWriter& Uint(std::uint64_t v);
  JsonWriter& Float32(float v);
  JsonWriter& Double(double v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // Inserts an already serialized JSON value.
  JsonWriter& Raw(std::string_view json);
  // Writes a parsed value with object keys in ascending byte order and every number
  // as a double in its shortest form.
  JsonWriter& Sorted(const boost::json::value& v);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void Separate();
  std::string out_;
  boost::container::small_vector<bool, 16> first_;  // per open container: nothing written yet
  bool after_key_ = false;
};

// Appends s as a quoted JSON string (invalid UTF-8 becomes U+FFFD).
void AppendQuoted(std::string& out, std::string_view s);
// Shortest round-trip form of a double: plain decimal, or exponent form below 1e-6 or
// from 1e21 on (1e+21, 1e-7).
std::string FormatDouble(double v);
// The same rule for the shortest form that reads back as the same 32-bit float.
std::string FormatFloat32(float v);
// Shortest round-trip digits in plain decimal notation, never with an exponent.
std::string PlainDecimal(double v);

}  // namespace util
