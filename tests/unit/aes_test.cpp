#include "util/aes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {
const std::string kKey = "0123456789abcdef";

std::string EncryptText(const std::string& plain) {
  std::string cipher;
  EXPECT_FALSE(util::AesEncrypt(plain, kKey, cipher));
  return util::Base64Encode(cipher);
}
}  // namespace

TEST(Aes, CipherLengths) {
  EXPECT_EQ(EncryptText(std::string(16, 'a')).size(), 44u);
  EXPECT_EQ(EncryptText(std::string(15, 'a')).size(), 24u);
  EXPECT_EQ(EncryptText("").size(), 24u);
}

TEST(Aes, RoundTripAndWrongKeySize) {
  for (const std::string& plain :
       std::vector<std::string>{"", "ping", "{\"route\":{}}", std::string(1535, 'x')}) {
    std::string back;
    EXPECT_FALSE(util::AesDecrypt(EncryptText(plain), kKey, back));
    EXPECT_EQ(back, plain);
  }
  std::string cipher;
  EXPECT_TRUE(util::AesEncrypt("x", "short", cipher));
  EXPECT_TRUE(cipher.empty());
}

TEST(Aes, UnpaddingEdgeCases) {
  struct Case {
    std::string data;
    bool fails;
    std::string rest;
  } cases[] = {
      {"", true, ""},
      {std::string("abc\x03\x03\x03", 6), false, "abc"},
      {std::string("abc\x00", 4), false, std::string("abc\x00", 4)},  // nothing stripped
      {std::string("ab\x05", 3), true, ""},                           // above the length
      {std::string(20, '\x11'), true, ""},                            // above 16
      {std::string(16, '\x10'), false, ""},
  };
  for (auto c : cases) {
    auto err = util::PKCS5UnPadding(c.data);
    EXPECT_EQ(static_cast<bool>(err), c.fails);
    if (!c.fails) {
      EXPECT_EQ(c.data, c.rest);
    }
  }
  EXPECT_EQ(util::PKCS5Padding("", 16), std::string(16, '\x10'));
  EXPECT_EQ(util::PKCS5Padding("abc", 4), std::string("abc\x01", 4));
}

TEST(Aes, UndecryptableTexts) {
  std::string plain;
  std::string good = EncryptText("hello");
  for (std::string bad : {std::string(""), std::string("!!!!"), good.substr(0, 20),
                          std::string("AAAA"), util::Base64Encode(std::string(16, '\0'))}) {
    EXPECT_TRUE(util::AesDecrypt(bad, kKey, plain)) << bad;
  }
}

TEST(Base64, LenientDecoding) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"aGVsbG8=", "hello"},        {"aGVs\r\nbG8=", "hello"},
      {"aGVsbG8", "hel"},   // incomplete final group dropped
      {"aGVs*G8=", "hel"},  // bytes before the faulty group kept
      {"aGVsbG8=garbage", "hello"}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(util::Base64DecodeLenient(c.text), c.bytes) << c.text;
}
