#pragma once
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace util {

// How a number reads as text.
enum class NumberText {
  kLiteral,  // exactly as written in the message (12.0 stays 12.0)
  kPlain,    // integers as written, other numbers in plain decimal (1.50 -> 1.5, 1e3 -> 1000)
};

// Raw source text of every top-level member of a valid JSON object text, in source order.
std::vector<std::pair<std::string, std::string_view>> RawMembers(std::string_view object_text);

// Raw source text of every element of a valid JSON array text.
std::vector<std::string_view> RawElements(std::string_view array_text);

// A value as text: a string's content, a number by `rule`, true/false, null as "",
// an object or array as its raw source text.
std::string ValueText(const boost::json::value& v, std::string_view raw, NumberText rule);

// Integer value of a number (fraction cut off), of a string holding a number, true as 1,
// anything else 0. Out-of-range values saturate.
std::int64_t ValueInt(const boost::json::value& v);
// The same as an unsigned number; negative values give 0.
std::uint64_t ValueUint(const boost::json::value& v);

// A parsed JSON object with its source text, so that members can be read as written.
class JsonObjectText {
 public:
  // Parses text; returns nothing when it is not valid JSON or not an object.
  static std::optional<JsonObjectText> Parse(std::string text);
  JsonObjectText(JsonObjectText&&) noexcept;
  JsonObjectText& operator=(JsonObjectText&&) noexcept;
  ~JsonObjectText();

  bool Has(std::string_view key) const;
  const boost::json::value* Find(std::string_view key) const;
  std::string Text(std::string_view key, NumberText rule = NumberText::kLiteral) const;
  std::string Raw(std::string_view key) const;  // raw source text, "" when absent
  std::int64_t Int(std::string_view key) const;
  std::uint64_t Uint(std::string_view key) const;
  const boost::json::object& Object() const;
  const std::string& Source() const { return text_; }

 private:
  JsonObjectText();
  std::string text_;
  struct Parsed;
  Parsed* parsed_ = nullptr;
  mutable std::optional<std::vector<std::pair<std::string, std::string_view>>> raw_;
};

}  // namespace util
