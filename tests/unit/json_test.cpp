/*
 * Covers both directions of JSON handling: JsonObjectText reads members as text or integers from a
 * parsed object, and the writer side formats numbers, sorts keys and quotes strings. The expected
 * texts are exact, so a change in number formatting or escaping shows up here.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "util/json_text.hpp"
#include "util/json_writer.hpp"

TEST(JsonText, ValueAsTextBothRules) {
  auto obj = util::JsonObjectText::Parse(
      R"({"s":"5","i":12,"f":12.0,"p":1.50,"e":1e3,"n":-7,"t":true,"z":null,"o":{"a" : 1},"a":[1, "x"],"big":1e21,"tiny":1.5e-7})");
  ASSERT_TRUE(obj);
  // kLiteral returns a number as it was spelled, while kPlain drops trailing zeros and expands
  // exponents. Null and a missing key both read as empty, and nested values keep their source
  // spacing.
  struct Case {
    const char* key;
    const char* literal;
    const char* plain;
  } cases[] = {
      {"s", "5", "5"},
      {"i", "12", "12"},
      {"f", "12.0", "12"},
      {"p", "1.50", "1.5"},
      {"e", "1e3", "1000"},
      {"n", "-7", "-7"},
      {"t", "true", "true"},
      {"z", "", ""},
      {"o", R"({"a" : 1})", R"({"a" : 1})"},
      {"a", R"([1, "x"])", R"([1, "x"])"},
      {"missing", "", ""},
      {"big", "1e21", "1000000000000000000000"},
      {"tiny", "1.5e-7", "0.00000015"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(obj->Text(c.key, util::NumberText::kLiteral), c.literal) << c.key;
    EXPECT_EQ(obj->Text(c.key, util::NumberText::kPlain), c.plain) << c.key;
  }
}

TEST(JsonText, NumbersOfValues) {
  auto obj = util::JsonObjectText::Parse(
      R"({"i":12,"f":12.9,"s":"34","sf":"5.7","neg":-3,"t":true,"o":{},"huge":99999999999999999999,"hs":"99999999999999999999","abc":"abc"})");
  // Fractions are truncated, also inside strings; true counts as 1, and objects or non-numeric
  // text as 0. Out-of-range values stop at the nearest limit, so a negative Uint is 0.
  EXPECT_EQ(obj->Int("i"), 12);
  EXPECT_EQ(obj->Int("f"), 12);
  EXPECT_EQ(obj->Int("s"), 34);
  EXPECT_EQ(obj->Int("sf"), 5);
  EXPECT_EQ(obj->Int("t"), 1);
  EXPECT_EQ(obj->Int("o"), 0);
  EXPECT_EQ(obj->Int("abc"), 0);
  EXPECT_EQ(obj->Uint("neg"), 0u);
  EXPECT_EQ(obj->Uint("huge"), 18446744073709551615ull);
  EXPECT_EQ(obj->Int("hs"), 9223372036854775807ll);
}

TEST(JsonWriter, ShortestNumbersAndSortedKeys) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{12, "12"},
               {1.5, "1.5"},
               {0.1, "0.1"},
               {1e21, "1e+21"},
               {1e20, "100000000000000000000"},
               {1e-7, "1e-7"},
               {1.5e-6, "0.0000015"},
               {-0.0, "-0"}};
  for (const auto& c : cases) EXPECT_EQ(util::FormatDouble(c.v), c.text);
  // Needs its own float formatting: 0.1f widened to double would print as 0.10000000149011612.
  EXPECT_EQ(util::FormatFloat32(1.25f), "1.25");
  EXPECT_EQ(util::FormatFloat32(0.1f), "0.1");
  util::JsonWriter w;
  // Keys are sorted at every depth. The large integer is written with double precision, so its
  // last three digits become zeros.
  w.Sorted(boost::json::parse(R"({"b":[1.0,{"y":1,"x":2}],"a":"<&>","c":12345678901234567890})"));
  EXPECT_EQ(w.str(), R"({"a":"<&>","b":[1,{"x":2,"y":1}],"c":12345678901234567000})");
}

TEST(JsonWriter, EscapesAndInvalidUtf8) {
  std::string out;
  // The 9 bytes are six single ones plus three for 签. The lone 0xFF is invalid UTF-8 and becomes
  // U+FFFD, while the valid character after it survives.
  util::AppendQuoted(out, std::string("a\"\\\n\x01\xff签", 9));
  EXPECT_EQ(out, "\"a\\\"\\\\\\n\\u0001\xEF\xBF\xBD签\"");
}
