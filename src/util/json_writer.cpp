/*
 * Builds JSON text by appending to one string. The calls that write a key or a value first pass
 * through Separate, which decides on a comma from after_key_ and a stack of flags for the open
 * containers. Strings are escaped by AppendQuoted, and floating-point numbers get their shortest
 * digits from Shortest and Plain. Callers must pair the Begin and End calls and write a Key before
 * each member's value, since the writer does not check the nesting.
 */
#include "util/json_writer.hpp"

#include <algorithm>
#include <array>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace util {

namespace {
// Bytes copied as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> MakePlainTable() {
  std::array<bool, 256> t{};
  // 0x7F counts as plain too, since JSON does not require it to be escaped.
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return t;
}
constexpr auto kPlainByte = MakePlainTable();

// True when all eight bytes at `p` are plain, tested together: stroke data is long runs of
// plain ASCII.
bool PlainWord(const char* p) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  std::uint64_t x;
  // Copied because p may be unaligned; eight bytes must be readable there. Byte order does not
  // matter, as the tests ask about the bytes as a set.
  std::memcpy(&x, p, 8);
  // Subtracting 1 from a zero byte borrows and raises its top bit, which ~v shows was clear
  // before. A borrow can also mark a 0x01 byte next to it, but only when a real zero is present,
  // so the yes or no is exact.
  auto has_zero = [&](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
  if (x & highs) return false;                              // non-ASCII
  // The same trick with 0x20: 0x1F wraps to 0xFF and is caught, while 0x20 becomes 0 and passes.
  if (((x - ones * 0x20) & ~x & highs) != 0) return false;  // a control byte
  // XOR turns a matching byte into zero: a quote is 0x22, and 0x22 ^ 0x22 is 0.
  return !has_zero(x ^ (ones * '"')) && !has_zero(x ^ (ones * '\\'));
}
}  // namespace

// In {"a":1,"b":2} the first key finds its flag true and writes no comma, the value 1 just clears
// after_key_, and the second key finds the flag false and writes the comma. At top level the stack
// is empty and nothing is added.
void JsonWriter::Separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::EndObject() {
  out_ += '}';
  // Uncovers the parent's flag, which the matching Begin call already cleared, so the next sibling
  // gets its comma.
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
JsonWriter& JsonWriter::EndArray() {
  out_ += ']';
  first_.pop_back();
  return *this;
}
JsonWriter& JsonWriter::Key(std::string_view key) {
  Separate();
  after_key_ = true;
  // Keys are mostly short plain names: quoted and followed by the colon in one append.
  char buf[40];
  // The 3 stands for two quotes and the colon, so names of up to 37 bytes take this path.
  if (key.size() + 3 <= sizeof buf && std::all_of(key.begin(), key.end(), [](char c) {
        return kPlainByte[static_cast<unsigned char>(c)];
      })) {
    buf[0] = '"';
    std::memcpy(buf + 1, key.data(), key.size());
    buf[key.size() + 1] = '"';
    buf[key.size() + 2] = ':';
    out_.append(buf, key.size() + 3);
    return *this;
  }
  AppendQuoted(out_, key);
  out_ += ':';
  return *this;
}
JsonWriter& JsonWriter::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s);
  return *this;
}
JsonWriter& JsonWriter::Int(std::int64_t v) {
  Separate();
  // The longest int64 text, -9223372036854775808, has 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}
JsonWriter& JsonWriter::Uint(std::uint64_t v) {
  Separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
  return *this;
}
JsonWriter& JsonWriter::Float32(float v) {
  Separate();
  out_ += FormatFloat32(v);
  return *this;
}
JsonWriter& JsonWriter::Double(double v) {
  Separate();
  // Whole numbers (coordinates, times, ids) straight into the output; -0 keeps its sign.
  constexpr double kExact = 9007199254740992.0;  // 2^53
  // Whole values in this range convert to int64 without loss. NaN and the infinities fail the
  // comparisons and reach FormatDouble, which writes null.
  if (v > -kExact && v < kExact && v == std::trunc(v) && !(v == 0 && std::signbit(v))) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
    out_.append(buf, r.ptr);
    return *this;
  }
  out_ += FormatDouble(v);
  return *this;
}
JsonWriter& JsonWriter::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
  return *this;
}
JsonWriter& JsonWriter::Null() {
  Separate();
  out_ += "null";
  return *this;
}
JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  out_ += json;
  return *this;
}

JsonWriter& JsonWriter::Sorted(const boost::json::value& v) {
  namespace json = boost::json;
  switch (v.kind()) {
    case json::kind::null:
      return Null();
    case json::kind::bool_:
      return Bool(v.get_bool());
    case json::kind::int64:
      // Integers beyond 2^53 are rounded here: 9007199254740993 is written as 9007199254740992.
      return Double(static_cast<double>(v.get_int64()));
    case json::kind::uint64:
      return Double(static_cast<double>(v.get_uint64()));
    case json::kind::double_:
      return Double(v.get_double());
    case json::kind::string:
      return String(v.get_string());
    case json::kind::array:
      BeginArray();
      for (const auto& e : v.get_array()) Sorted(e);
      return EndArray();
    case json::kind::object: {
      const auto& obj = v.get_object();
      // Pointers are sorted instead of members, so nothing is copied and v keeps its own order.
      std::vector<const json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& kv : obj) members.push_back(&kv);
      std::sort(members.begin(), members.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      BeginObject();
      for (auto* kv : members) {
        Key(kv->key());
        Sorted(kv->value());
      }
      return EndObject();
    }
  }
  return *this;
}

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The bound is tested first, so a sequence cut off by the end of s counts as invalid.
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  if (c < 0x80) return 1;
  // The leads 0xC0 and 0xC1 are left out because they could only encode ASCII in a longer form.
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    // E0 with a second byte below A0 is an overlong form, and ED with one above 9F is a surrogate.
    if (c == 0xE0 && c1 < 0xA0) return 0;
    if (c == 0xED && c1 > 0x9F) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    auto c1 = static_cast<unsigned char>(s[i + 1]);
    // Again an overlong form, and below it a code point above U+10FFFF.
    if (c == 0xF0 && c1 < 0x90) return 0;
    if (c == 0xF4 && c1 > 0x8F) return 0;
    return 4;
  }
  return 0;
}

// Shortest round-trip digits of v written out in plain decimal (zeros pad the digits).
template <class T>
std::string Plain(T v) {
  // v must be finite: the text of NaN or infinity has no exponent to split at, so callers sort
  // those out first.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  bool neg = sci[0] == '-';
  std::size_t e = sci.find('e');
  std::string mantissa = sci.substr(neg ? 1 : 0, e - (neg ? 1 : 0));
  int exp = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  std::string out;
  // 1234.5 is 1.2345e+03, so point is 4 and the digits 12345 split into 1234.5. 1500 has digits 15
  // and the same point, so two zeros follow. 0.00015 has point -3, so three zeros go before the
  // digits 15.
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return neg ? "-" + out : out;
}

template <class T>
std::string Shortest(T v) {
  // JSON has no notation for these values.
  if (std::isnan(v) || std::isinf(v)) return "null";
  // Whole numbers below 2^digits are exact, so their shortest form is the integer itself: the
  // common case (coordinates, times, ids) skips the digit shuffling below. -0 keeps its sign.
  constexpr T kExact = T(std::uint64_t{1} << std::numeric_limits<T>::digits);
  if (v > -kExact && v < kExact && v == std::trunc(v) && !(v == 0 && std::signbit(v))) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(v));
    return std::string(buf, r.ptr);
  }
  // Widened for the size test alone. The digits come from v in its own type, so a float 0.1 gives
  // 0.1 and not 0.10000000149011612.
  double a = std::fabs(static_cast<double>(v));
  // The zero arriving here is -0; without the first test it would take the exponent form instead
  // of reading -0.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // e-07 -> e-7, as JavaScript writes it.
    auto n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    return s;
  }
  return Plain(v);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs that need no escaping are copied whole.
    std::size_t run = i;
    while (run + 8 <= s.size() && PlainWord(s.data() + run)) run += 8;
    while (run < s.size() && kPlainByte[static_cast<unsigned char>(s[run])]) ++run;
    // After a run the loop starts over, so the code below sees a byte that is not plain.
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t n = Utf8Length(s, i);
      if (n == 0) {
        // One replacement for each bad byte: E2 82 without its third byte gives two.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string FormatDouble(double v) {
  return Shortest(v);
}
std::string FormatFloat32(float v) {
  return Shortest(v);
}

std::string PlainDecimal(double v) {
  // Unlike FormatDouble, which gives null, these words are not valid JSON, so the result is plain
  // text and not fit for Raw.
  if (std::isnan(v) || std::isinf(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf");
  return Plain(v);
}

}  // namespace util
