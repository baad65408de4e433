#include "util/aes.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace util {

namespace {

std::string& KeyStore() {
  static std::string key;
  return key;
}

// Fetched once: a cipher named per call makes OpenSSL look it up under a lock every time.
const EVP_CIPHER* CipherFor(std::size_t key_len) {
  static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr);
  static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  switch (key_len) {
    case 16:
      return aes128;
    case 24:
      return aes192;
    case 32:
      return aes256;
    default:
      return nullptr;
  }
}

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Per thread and direction, a context that keeps its key schedule: a message with the same key
// only sets a fresh IV.
struct ThreadCipher {
  std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx{EVP_CIPHER_CTX_new()};
  std::string key;
};

// Runs CBC over whole blocks (padding is ours, never OpenSSL's).
bool Cbc(bool encrypt, std::string_view in, std::string_view key, std::string& out) {
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (!cipher) return false;
  thread_local ThreadCipher ciphers[2];
  ThreadCipher& tc = ciphers[encrypt ? 1 : 0];
  EVP_CIPHER_CTX* ctx = tc.ctx.get();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  if (tc.key != key) {
    tc.key.clear();
    if (EVP_CipherInit_ex(ctx, cipher, nullptr, k, k, encrypt ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    tc.key = key;
  } else if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, k, encrypt ? 1 : 0) != 1) {
    return false;
  }
  out.resize(in.size());
  int n = 0;
  if (EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                       reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1) {
    tc.key.clear();  // start clean next time
    return false;
  }
  out.resize(static_cast<std::size_t>(n));
  return true;
}

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> MakeDecodeTable() {
  std::array<signed char, 256> t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
  return t;
}
constexpr auto kDecode = MakeDecodeTable();

}  // namespace

const std::string& GetAesKey() {
  return KeyStore();
}
void SetAesKey(std::string key) {
  KeyStore() = std::move(key);
}

std::string PKCS5Padding(std::string_view data, std::size_t block_size) {
  std::size_t pad = block_size - data.size() % block_size;
  std::string out;
  out.reserve(data.size() + pad);
  out.append(data);
  out.append(pad, static_cast<char>(pad));
  return out;
}

Error PKCS5UnPadding(std::string& data) {
  if (data.empty()) return Error::Of("crypto: empty plaintext");
  auto pad = static_cast<unsigned char>(data.back());
  if (pad > 16 || pad > data.size()) return Error::Of("crypto: invalid padding");
  data.resize(data.size() - pad);
  return {};
}

Error AesEncrypt(std::string_view plain, std::string_view key, std::string& cipher) {
  cipher.clear();
  if (!CipherFor(key.size())) {
    return Error::Of("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  std::string padded = PKCS5Padding(plain, 16);
  if (!Cbc(true, padded, key, cipher)) {
    cipher.clear();
    return Error::Of("crypto: encryption failed");
  }
  return {};
}

Error AesDecrypt(std::string_view text, std::string_view key, std::string& plain) {
  plain.clear();
  if (key.empty()) key = GetAesKey();
  if (!CipherFor(key.size())) {
    return Error::Of("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  std::string raw = Base64DecodeLenient(text);
  if (raw.empty()) return Error::Of("crypto: empty ciphertext");
  if (raw.size() % 16 != 0) return Error::Of("crypto/cipher: input not full blocks");
  if (!Cbc(false, raw, key, plain)) return Error::Of("crypto: decryption failed");
  if (auto err = PKCS5UnPadding(plain)) {
    plain.clear();
    return err;
  }
  return {};
}

std::string EncryptToText(std::string_view plain) {
  std::string cipher;
  if (AesEncrypt(plain, GetAesKey(), cipher)) return {};
  return Base64Encode(cipher);
}

std::string Base64Encode(std::string_view data) {
  std::string out((data.size() + 2) / 3 * 4, '=');
  char* o = out.data();
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
  for (; i + 3 <= data.size(); i += 3, o += 4) {
    unsigned v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {  // the padding '=' is already in place
    unsigned v = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string Base64DecodeLenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::size_t i = 0;
  // Whole groups of four plain symbols, the usual case, decoded without the checks below.
  out.resize(text.size() / 4 * 3);
  std::size_t w = 0;
  for (; i + 4 <= text.size(); i += 4, w += 3) {
    auto at = [&](std::size_t k) { return kDecode[static_cast<unsigned char>(text[i + k])]; };
    signed char a = at(0), b = at(1), c = at(2), d = at(3);
    if ((a | b | c | d) < 0) break;
    unsigned v = (unsigned(a) << 18) | (unsigned(b) << 12) | (unsigned(c) << 6) | unsigned(d);
    out[w] = static_cast<char>(v >> 16);
    out[w + 1] = static_cast<char>((v >> 8) & 0xFF);
    out[w + 2] = static_cast<char>(v & 0xFF);
  }
  out.resize(w);
  while (i < text.size()) {
    unsigned char group[4];
    int n = 0;
    int pads = 0;
    // Gather one group of four symbols, skipping line breaks.
    while (n + pads < 4 && i < text.size()) {
      char c = text[i++];
      if (c == '\r' || c == '\n') continue;
      if (c == '=') {
        if (n < 2) return out;  // padding too early: the group is lost
        ++pads;
        continue;
      }
      if (pads > 0) return out;  // symbol after padding
      signed char v = kDecode[static_cast<unsigned char>(c)];
      if (v < 0) return out;  // faulty character: keep the whole groups before it
      group[n++] = static_cast<unsigned char>(v);
    }
    if (n + pads < 4) return out;  // incomplete final group
    unsigned v =
        (group[0] << 18) | (group[1] << 12) | (n > 2 ? group[2] << 6 : 0) | (n > 3 ? group[3] : 0);
    out += static_cast<char>(v >> 16);
    if (n > 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (n > 3) out += static_cast<char>(v & 0xFF);
    if (pads > 0) return out;
  }
  return out;
}

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return std::string(reinterpret_cast<char*>(mac), len);
}

std::string RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    throw std::runtime_error("no random bytes available");
  }
  return out;
}

}  // namespace util
