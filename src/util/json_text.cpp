/*
 * Parses a JSON object once and keeps its source text beside it, so a member can be had converted
 * or exactly as written. Boost.JSON builds the values; a small scanner cuts raw slices out of the
 * same text and relies on that text being valid JSON. Parse is the way in: lookups then go to the
 * parsed object, while the first call of Raw scans the source and keeps the slices. ValueInt and
 * ValueUint give 0 for a value they cannot convert.
 */
#include "util/json_text.hpp"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/per_thread.hpp"
#include "util/json_writer.hpp"

namespace util {

namespace json = boost::json;

namespace {

void SkipSpace(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
}

// Index just past the string token starting at s[i] == '"'.
std::size_t EndOfString(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    // The character after a backslash is skipped, so an escaped quote does not end the token. An
    // unterminated string ends at the end of the text.
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// Index just past the value starting at s[i].
std::size_t EndOfValue(std::string_view s, std::size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return EndOfString(s, i);
  if (s[i] == '{' || s[i] == '[') {
    // Braces and brackets share one counter, which is enough for valid text: {"a":[1]} goes 1, 2,
    // 1, 0 and ends at the last brace.
    int depth = 0;
    for (; i < s.size(); ++i) {
      char c = s[i];
      if (c == '"') {
        // Strings are jumped over so that a brace inside one is not counted; the minus 1 makes up
        // for the loop's own ++i.
        i = EndOfString(s, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return i + 1;
      }
    }
    return s.size();
  }
  // Numbers, true, false and null have no closing mark, so they run up to the next comma, closing
  // bracket or space.
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && s[i] != ' ' && s[i] != '\t' &&
         s[i] != '\n' && s[i] != '\r') {
    ++i;
  }
  return i;
}

// An optional minus and digits: -12 passes, while 12.0, 1e3 and an empty text do not.
bool IsDigitsOnly(std::string_view raw) {
  if (!raw.empty() && raw[0] == '-') raw.remove_prefix(1);
  if (raw.empty()) return false;
  for (char c : raw) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

double NumberOf(const json::value& v) {
  if (v.is_int64()) return static_cast<double>(v.get_int64());
  if (v.is_uint64()) return static_cast<double>(v.get_uint64());
  return v.get_double();
}

// A text holding a number: integer digits exactly, anything else through a double.
std::optional<double> ParseNumberText(std::string_view s, std::optional<std::int64_t>& exact) {
  if (s.empty()) return std::nullopt;
  std::int64_t i = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), i);
  // The whole text must be used up: 42 is exact, but 42.5 stops at the point and goes on to the
  // double below, as does an integer too large for 64 bits.
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
    exact = i;
    return static_cast<double>(i);
  }
  double d = 0;
  auto rd = std::from_chars(s.data(), s.data() + s.size(), d);
  if (rd.ptr != s.data() + s.size()) return std::nullopt;
  if (rd.ec == std::errc::result_out_of_range) return s[0] == '-' ? -1e300 : 1e300;
  // from_chars also accepts words such as inf and nan, which are not taken as numbers here.
  if (rd.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Casting a double that does not fit the integer type is undefined, so the range is tested first.
// The bound is 2^63, one more than the largest int64, hence >= rather than >.
std::int64_t Saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

}  // namespace

// The values are views into s and must not outlive its buffer. Duplicate keys are all listed, and
// text that breaks the expected pattern ends the scan with the members found so far.
std::vector<std::pair<std::string, std::string_view>> RawMembers(std::string_view s) {
  std::vector<std::pair<std::string, std::string_view>> out;
  std::size_t i = 0;
  SkipSpace(s, i);
  if (i >= s.size() || s[i] != '{') return out;
  ++i;
  while (true) {
    SkipSpace(s, i);
    if (i >= s.size() || s[i] != '"') break;
    std::size_t key_end = EndOfString(s, i);
    std::string_view key_token = s.substr(i, key_end - i);
    std::string key;
    if (key_token.find('\\') == std::string_view::npos) {
      key = std::string(key_token.substr(1, key_token.size() - 2));
    } else {
      boost::system::error_code ec;
      auto kv = json::parse(key_token, ec);
      if (!ec && kv.is_string()) key = std::string(kv.get_string());
    }
    i = key_end;
    SkipSpace(s, i);
    if (i >= s.size() || s[i] != ':') break;
    ++i;
    SkipSpace(s, i);
    std::size_t end = EndOfValue(s, i);
    out.emplace_back(std::move(key), s.substr(i, end - i));
    i = end;
    SkipSpace(s, i);
    if (i >= s.size() || s[i] != ',') break;
    ++i;
  }
  return out;
}

// The elements are views into s, nested values whole: [1, {"a":2}] gives 1 and {"a":2}.
std::vector<std::string_view> RawElements(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  SkipSpace(s, i);
  if (i >= s.size() || s[i] != '[') return out;
  ++i;
  while (true) {
    SkipSpace(s, i);
    if (i >= s.size() || s[i] == ']') break;
    std::size_t end = EndOfValue(s, i);
    out.push_back(s.substr(i, end - i));
    i = end;
    SkipSpace(s, i);
    if (i >= s.size() || s[i] != ',') break;
    ++i;
  }
  return out;
}

std::string ValueText(const json::value& v, std::string_view raw, NumberText rule) {
  switch (v.kind()) {
    case json::kind::string:
      return std::string(v.get_string());
    case json::kind::null:
      return "";
    case json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      // Integer digits are copied from the source even under kPlain, since an integer beyond 64
      // bits is parsed as a double and would lose digits. Without source text the number is
      // formatted from its value.
      if (rule == NumberText::kLiteral || IsDigitsOnly(raw)) {
        if (!raw.empty()) return std::string(raw);
      }
      return PlainDecimal(NumberOf(v));
    case json::kind::object:
    case json::kind::array:
      return raw.empty() ? json::serialize(v) : std::string(raw);
  }
  return "";
}

std::int64_t ValueInt(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
      return v.get_int64();
    case json::kind::uint64:
      // Compared as unsigned before the cast, because a larger value would turn negative.
      return v.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? std::numeric_limits<std::int64_t>::max()
                 : static_cast<std::int64_t>(v.get_uint64());
    case json::kind::double_:
      return Saturate(v.get_double());
    case json::kind::bool_:
      return v.get_bool() ? 1 : 0;
    case json::kind::string: {
      std::optional<std::int64_t> exact;
      auto d = ParseNumberText(v.get_string(), exact);
      if (!d) return 0;
      return exact ? *exact : Saturate(*d);
    }
    default:
      return 0;
  }
}

std::uint64_t ValueUint(const json::value& v) {
  if (v.is_uint64()) return v.get_uint64();
  if (v.is_double()) {
    double d = v.get_double();
    // Written as a negation so that NaN gives 0 too.
    if (!(d > 0)) return 0;
    if (d >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
  }
  // Strings are tried as unsigned first, so 18446744073709551615 keeps its value where ValueInt
  // would stop at the int64 maximum. Texts such as 3.7 or -5 do not match in full and go through
  // ValueInt, giving 3 and 0.
  if (v.is_string()) {
    std::string_view s = v.get_string();
    std::uint64_t u = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), u);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return u;
  }
  std::int64_t i = ValueInt(v);
  return i > 0 ? static_cast<std::uint64_t>(i) : 0;
}

// The parsed values live in one arena beside them: a request is parsed once and read until
// it is dropped, so its values cost one allocation rather than one each. A copy of a value
// taken out of it must be given a storage of its own.
namespace {
// One parser per thread, kept between messages, so its working stack is allocated once.
json::parser& ThreadParser() {
  thread_local platform::PerThread<json::parser> parser;
  return *parser;
}
}  // namespace

// The arena uses first_block, value uses the arena and obj points into value, so the struct must
// stay at one address. That is why it is held by pointer and a move of JsonObjectText passes on
// the pointer alone.
struct JsonObjectText::Parsed {
  Parsed(std::string_view text, boost::system::error_code& ec) {
    json::parser& p = ThreadParser();
    p.reset(json::storage_ptr(&arena));
    p.write(text, ec);
    if (!ec) value = p.release();
    p.reset();  // lets go of the arena before it goes
  }
  // A stroke's request fits the first block; the whole stays small enough for the allocator's
  // per-thread cache.
  alignas(std::max_align_t) unsigned char first_block[768];
  // Declared before value and so destroyed after it, as the memory of value belongs to the arena.
  json::monotonic_resource arena{first_block, sizeof first_block};
  // Moved from the parser: the same arena, so nothing is copied.
  json::value value = json::value(json::storage_ptr(&arena));
  const json::object* obj = nullptr;
};

JsonObjectText::JsonObjectText() = default;
// raw_ is not taken over: its views point into the text of o, and moving a short string copies its
// characters to a new place. The list is rebuilt on demand. The object moved from has no parsed
// value, so its lookups must not be called.
JsonObjectText::JsonObjectText(JsonObjectText&& o) noexcept
    : text_(std::move(o.text_)), parsed_(o.parsed_) {
  o.parsed_ = nullptr;
}
JsonObjectText& JsonObjectText::operator=(JsonObjectText&& o) noexcept {
  if (this != &o) {
    delete parsed_;
    text_ = std::move(o.text_);
    parsed_ = o.parsed_;
    o.parsed_ = nullptr;
    // The old slices point into the text just replaced.
    raw_.reset();
  }
  return *this;
}
JsonObjectText::~JsonObjectText() {
  delete parsed_;
}

std::optional<JsonObjectText> JsonObjectText::Parse(std::string text) {
  boost::system::error_code ec;
  auto parsed = std::make_unique<Parsed>(text, ec);
  if (ec || !parsed->value.is_object()) return std::nullopt;
  // Set once the value is known to be an object; the lookups dereference it without a test.
  parsed->obj = &parsed->value.get_object();
  JsonObjectText out;
  // The text can be moved now because the parsed values hold their own copies of the strings.
  out.text_ = std::move(text);
  out.parsed_ = parsed.release();
  return out;
}

const json::object& JsonObjectText::Object() const {
  return *parsed_->obj;
}

bool JsonObjectText::Has(std::string_view key) const {
  return parsed_->obj->contains(key);
}

const json::value* JsonObjectText::Find(std::string_view key) const {
  return parsed_->obj->if_contains(key);
}

std::string JsonObjectText::Raw(std::string_view key) const {
  // The list is built by the first call, so this const method changes the object. Later calls
  // search the kept list.
  if (!raw_) raw_ = RawMembers(text_);
  std::string_view found;
  for (const auto& [k, raw] : *raw_) {
    if (k == key) found = raw;  // the last of duplicate members wins, as in the parsed value
  }
  return std::string(found);
}

std::string JsonObjectText::Text(std::string_view key, NumberText rule) const {
  const json::value* v = Find(key);
  if (!v) return "";
  if (v->is_string()) return std::string(v->get_string());
  // These need no source text, so the scan is left for numbers, objects and arrays.
  if (v->is_null() || v->is_bool()) return ValueText(*v, {}, rule);
  return ValueText(*v, Raw(key), rule);
}

std::int64_t JsonObjectText::Int(std::string_view key) const {
  const json::value* v = Find(key);
  return v ? ValueInt(*v) : 0;
}

std::uint64_t JsonObjectText::Uint(std::string_view key) const {
  const json::value* v = Find(key);
  return v ? ValueUint(*v) : 0;
}

}  // namespace util
