// Raw member and element scanning and the value-as-text rules over valid JSON objects.
#include <boost/json.hpp>
#include <cstdint>
#include <string>

#include "util/json_text.hpp"
#include "util/json_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto obj = util::JsonObjectText::Parse(text);
  if (!obj) return 0;
  for (const auto& [k, v] : obj->Object()) {
    (void)obj->Text(k, util::NumberText::kLiteral);
    (void)obj->Text(k, util::NumberText::kPlain);
    (void)obj->Int(k);
    (void)obj->Uint(k);
    if (v.is_array()) (void)util::RawElements(obj->Raw(k));
  }
  util::JsonWriter w;
  w.Sorted(boost::json::value(obj->Object()));
  // What the writer produces must read back.
  if (boost::json::parse(w.str()).kind() != boost::json::kind::object) __builtin_trap();
  return 0;
}
