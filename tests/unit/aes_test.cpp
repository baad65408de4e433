/*
 * Checks the AES and Base64 helpers: sizes, padding, refusal of bad input, and equality with an
 * independent OpenSSL encryption. AesEncrypt yields raw bytes while AesDecrypt takes Base64 text,
 * so round trips encode in between. Errors convert to true, hence EXPECT_FALSE means success.
 */
#include "util/aes.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/reference_cipher.hpp"

namespace {
const std::string kKey = "0123456789abcdef";

std::string EncryptText(const std::string& plain) {
  std::string cipher;
  EXPECT_FALSE(util::AesEncrypt(plain, kKey, cipher));
  return util::Base64Encode(cipher);
}
}  // namespace

TEST(Aes, CipherLengths) {
  // Padding is added even to a full block: 16 bytes become 32, which Base64 turns into 11 groups
  // of 4, or 44 characters. 15 bytes and the empty text each fill one block of 16, giving 24.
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
  // Each case is copied because PKCS5UnPadding shortens its argument in place. The last byte is
  // the count to strip: 3 takes 6 bytes down to 3, while 17 is refused even though 20 bytes are
  // there.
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
  // Cutting 24 characters to 20 leaves 15 bytes, less than a block, and AAAA is only 3 bytes. The
  // sixteen zero bytes do form a whole block, so length alone cannot reject them.
  for (std::string bad : {std::string(""), std::string("!!!!"), good.substr(0, 20),
                          std::string("AAAA"), util::Base64Encode(std::string(16, '\0'))}) {
    EXPECT_TRUE(util::AesDecrypt(bad, kKey, plain)) << bad;
  }
}

TEST(Base64, LenientDecoding) {
  // Decoding goes by groups of four characters: aGVs is "hel" and bG8= is "lo". Line breaks are
  // skipped, and whatever follows the padded group is ignored.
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

// The cipher keeps its contexts between messages; every message must still come out exactly as
// a fresh CBC context with the key as IV makes it, in any order of sizes, keys and directions.
TEST(Aes, MatchesAFreshContextMessageAfterMessage) {
  using testing_support::FreshContextCbc;
  // Keys of 16, 24 and 32 bytes with the same first 16, so the IV is equal for all three and only
  // the key and its size differ.
  const std::string keys[] = {kKey, "0123456789abcdef01234567", "0123456789abcdef0123456789ABCDEF"};
  const std::string plains[] = {"",
                                "ping",
                                std::string(16, 'a'),
                                std::string(47, 'b'),
                                std::string(1536, 'c'),
                                "{\"route\":{\"class\":\"x\"}}"};
  // The second round returns to the 16-byte key after the 32-byte one, so a context left set up
  // for the longer key would show.
  for (int round = 0; round < 2; ++round) {
    for (const auto& key : keys) {
      for (const auto& plain : plains) {
        std::string cipher;
        ASSERT_FALSE(util::AesEncrypt(plain, key, cipher));
        EXPECT_EQ(cipher, FreshContextCbc(plain, key)) << key.size() << " " << plain.size();
        std::string back;
        ASSERT_FALSE(util::AesDecrypt(util::Base64Encode(cipher), key, back));
        EXPECT_EQ(back, plain);
      }
    }
  }
  // The deployment key's shortcut takes the same path.
  util::SetAesKey(kKey);
  // EncryptToText takes no key argument, so SetAesKey has to run before this loop.
  for (const auto& plain : plains) {
    EXPECT_EQ(util::EncryptToText(plain), util::Base64Encode(FreshContextCbc(plain, kKey)));
  }
}

// The pre-flight page warns of a key a guest could guess; the keys the server makes pass.
TEST(Aes, GuessableKeys) {
  // All of these have 16 characters, so length is not what gives them away. Abc12345xyzQWERT mixes
  // cases and digits yet consists of alphabet, number and keyboard runs.
  for (const char* weak : {"1234567890123456", "aaaaaaaaaaaaaaaa", "abcdefghijklmnop",
                           "passwordpassword", "Abc12345xyzQWERT", "AAAAbbbbCCCCdddd"})
    EXPECT_TRUE(util::GuessableKey(weak)) << weak;
  for (const char* strong : {"k3Y-for-TESTS!16", "q7Rz2LwP9mXc4TbN", "Hs8dK2pQ0vLa7WmZ"})
    EXPECT_FALSE(util::GuessableKey(strong)) << strong;
}
