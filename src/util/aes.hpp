#pragma once
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// The deployment's 16-byte key (the AES_KEY setting).
const std::string& GetAesKey();
void SetAesKey(std::string key);

std::string PKCS5Padding(std::string_view data, std::size_t block_size);
// Removes as many trailing bytes as the last byte says; fails when that is above 16 or
// above the length.
Error PKCS5UnPadding(std::string& data);

// AES-128-CBC with the key as IV, after PKCS#7 padding. Fails only on a key that is not
// 16, 24 or 32 bytes (the result is then empty).
Error AesEncrypt(std::string_view plain, std::string_view key, std::string& cipher);
// Base64 text -> plain bytes. An empty key means the deployment's key.
Error AesDecrypt(std::string_view text, std::string_view key, std::string& plain);

std::string Base64Encode(std::string_view data);
// Standard base64; the bytes of the whole groups before a faulty character are kept.
std::string Base64DecodeLenient(std::string_view text);

// base64(AES(plain)) with the deployment's key.
std::string EncryptToText(std::string_view plain);

// The 32 lowercase hexadecimal characters of the MD5 digest (upload names, not security).
std::string Md5(std::string_view text);
std::string HmacSha256(std::string_view key, std::string_view data);
std::string RandomBytes(std::size_t n);
// A key a guest could guess: fewer than 8 different characters, one kind of character only, or
// a run of 5 such as "12345", "abcde" or "aaaaa". A key the server made is never one.
bool GuessableKey(std::string_view key);

}  // namespace util
