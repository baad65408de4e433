#include "util/aes.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "platform/per_thread.hpp"

namespace util {

namespace {

std::string& KeyStore() {
  static std::string key;
  return key;
}

// Fetched once: a cipher named per call makes OpenSSL look it up under a lock every time.
struct Ciphers {
  const EVP_CIPHER* cbc;
  const EVP_CIPHER* ecb;
};
const Ciphers* CiphersFor(std::size_t key_len) {
  static const Ciphers aes128{EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr),
                              EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr)};
  static const Ciphers aes192{EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr),
                              EVP_CIPHER_fetch(nullptr, "AES-192-ECB", nullptr)};
  static const Ciphers aes256{EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr),
                              EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr)};
  switch (key_len) {
    case 16:
      return &aes128;
    case 24:
      return &aes192;
    case 32:
      return &aes256;
    default:
      return nullptr;
  }
}

constexpr std::size_t kBlock = 16;

struct CtxDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter>;

// Per thread, contexts that keep one key's schedule. Every message starts its CBC chain at the
// IV (the key's first block), and re-initialising a context for that costs OpenSSL 3 more than
// the cipher itself. So the encryptor runs on and is steered back to the IV by one extra block
// (see Encrypt), and decryption, which needs no chain, runs as ECB and is chained here.
struct KeyedCipher {
  CipherCtx encrypt{EVP_CIPHER_CTX_new()};  // CBC, running on from message to message
  CipherCtx decrypt{EVP_CIPHER_CTX_new()};  // ECB
  std::string key;
  unsigned char iv[kBlock];
  unsigned char restart[kBlock];  // D(iv)
  unsigned char chain[kBlock];    // the encryptor's chaining value: its last output block
  bool ready = false;

  bool Use(std::string_view k) {
    if (ready && k == key) return true;
    ready = false;
    const Ciphers* c = CiphersFor(k.size());
    if (!c || !c->cbc || !c->ecb) return false;
    const auto* kb = reinterpret_cast<const unsigned char*>(k.data());
    std::copy(kb, kb + kBlock, iv);
    int n = 0;
    if (EVP_EncryptInit_ex(encrypt.get(), c->cbc, nullptr, kb, iv) != 1 ||
        EVP_DecryptInit_ex(decrypt.get(), c->ecb, nullptr, kb, nullptr) != 1) {
      return false;
    }
    EVP_CIPHER_CTX_set_padding(encrypt.get(), 0);
    EVP_CIPHER_CTX_set_padding(decrypt.get(), 0);
    if (EVP_DecryptUpdate(decrypt.get(), restart, &n, iv, kBlock) != 1) return false;
    std::copy(iv, iv + kBlock, chain);
    key = k;
    ready = true;
    return true;
  }

  // CBC over buf, whole blocks after a first block left free: that block becomes
  // D(iv) ^ chain, which the encryptor turns into iv, the chaining value a message starts from.
  // The message's cipher text is buf without its first block.
  bool Encrypt(std::string& buf) {
    for (std::size_t i = 0; i < kBlock; ++i) buf[i] = static_cast<char>(restart[i] ^ chain[i]);
    auto* p = reinterpret_cast<unsigned char*>(buf.data());
    int n = 0;
    if (EVP_EncryptUpdate(encrypt.get(), p, &n, p, static_cast<int>(buf.size())) != 1 ||
        static_cast<std::size_t>(n) != buf.size()) {
      ready = false;
      return false;
    }
    std::copy(p + buf.size() - kBlock, p + buf.size(), chain);
    return true;
  }

  // CBC decryption of whole blocks: each block through the cipher, then xored with the block
  // before it (the IV for the first).
  bool Decrypt(std::string_view in, std::string& out) {
    out.resize(in.size());
    auto* __restrict o = reinterpret_cast<unsigned char*>(out.data());
    const auto* __restrict c = reinterpret_cast<const unsigned char*>(in.data());
    int n = 0;
    if (EVP_DecryptUpdate(decrypt.get(), o, &n, c, static_cast<int>(in.size())) != 1 ||
        static_cast<std::size_t>(n) != in.size()) {
      ready = false;
      return false;
    }
    // Whole blocks, so eight bytes at a time.
    auto xor8 = [](unsigned char* dst, const unsigned char* src) {
      std::uint64_t a, b;
      std::memcpy(&a, dst, 8);
      std::memcpy(&b, src, 8);
      a ^= b;
      std::memcpy(dst, &a, 8);
    };
    for (std::size_t i = 0; i < in.size(); i += 8)
      xor8(o + i, i < kBlock ? iv + i : c + i - kBlock);
    return true;
  }
};

// Per-thread scratch buffers keep their capacity between messages, but not a large body's.
void ReleaseIfLarge(std::string& scratch) {
  if (scratch.capacity() > 64 * 1024) std::string().swap(scratch);
}

KeyedCipher& ThreadCipher() {
  thread_local platform::PerThread<KeyedCipher> cipher;
  return *cipher;
}

// A free first block, then plain with its padding: what KeyedCipher::Encrypt takes.
// Appends data and its PKCS#7 padding to out.
void AppendPadded(std::string_view data, std::size_t block_size, std::string& out) {
  std::size_t pad = block_size - data.size() % block_size;
  out.reserve(out.size() + data.size() + pad);
  out.append(data);
  out.append(pad, static_cast<char>(pad));
}

void PadAfterFreeBlock(std::string_view plain, std::string& buf) {
  buf.assign(kBlock, '\0');
  AppendPadded(plain, kBlock, buf);
}

// base64 text -> bytes into out; the bytes of the whole groups before a faulty character are
// kept.
void Base64DecodeInto(std::string_view text, std::string& out);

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

// The two symbols of every 12-bit value.
constexpr std::array<std::array<char, 2>, 4096> MakeSymbolPairs() {
  std::array<std::array<char, 2>, 4096> t{};
  for (std::size_t v = 0; v < t.size(); ++v) t[v] = {kAlphabet[v >> 6], kAlphabet[v & 63]};
  return t;
}
constexpr auto kSymbolPairs = MakeSymbolPairs();

// A symbol's six bits already in place for each of the four positions of a group; a byte that
// is no symbol sets bit 24 in all four, so one test after the group finds it.
constexpr std::array<std::array<std::uint32_t, 256>, 4> MakePlacedTables() {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (std::size_t pos = 0; pos < 4; ++pos) {
    for (std::size_t c = 0; c < 256; ++c) {
      signed char v = kDecode[c];
      t[pos][c] = v < 0 ? (1u << 24) : std::uint32_t(v) << (18 - 6 * pos);
    }
  }
  return t;
}
constexpr auto kPlaced = MakePlacedTables();

}  // namespace

const std::string& GetAesKey() {
  return KeyStore();
}
void SetAesKey(std::string key) {
  KeyStore() = std::move(key);
}

std::string PKCS5Padding(std::string_view data, std::size_t block_size) {
  std::string out;
  AppendPadded(data, block_size, out);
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
  if (!CiphersFor(key.size())) {
    return Error::Of("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  thread_local platform::PerThread<std::string> scratch;
  std::string& buf = *scratch;
  PadAfterFreeBlock(plain, buf);
  KeyedCipher& c = ThreadCipher();
  if (!c.Use(key) || !c.Encrypt(buf)) return Error::Of("crypto: encryption failed");
  cipher.assign(buf, kBlock);
  ReleaseIfLarge(buf);
  return {};
}

Error AesDecrypt(std::string_view text, std::string_view key, std::string& plain) {
  plain.clear();
  if (key.empty()) key = GetAesKey();
  if (!CiphersFor(key.size())) {
    return Error::Of("crypto/aes: invalid key size " + std::to_string(key.size()));
  }
  thread_local platform::PerThread<std::string> scratch;
  std::string& raw = *scratch;
  Base64DecodeInto(text, raw);
  if (raw.empty()) return Error::Of("crypto: empty ciphertext");
  if (raw.size() % kBlock != 0) return Error::Of("crypto/cipher: input not full blocks");
  KeyedCipher& c = ThreadCipher();
  bool ok = c.Use(key) && c.Decrypt(raw, plain);
  ReleaseIfLarge(raw);
  if (!ok) {
    plain.clear();
    return Error::Of("crypto: decryption failed");
  }
  if (auto err = PKCS5UnPadding(plain)) {
    plain.clear();
    return err;
  }
  return {};
}

std::string EncryptToText(std::string_view plain) {
  thread_local platform::PerThread<std::string> scratch;
  std::string& buf = *scratch;
  PadAfterFreeBlock(plain, buf);
  KeyedCipher& c = ThreadCipher();
  std::string text;
  if (c.Use(GetAesKey()) && c.Encrypt(buf))
    text = Base64Encode(std::string_view(buf).substr(kBlock));
  ReleaseIfLarge(buf);
  return text;
}

std::string Base64Encode(std::string_view data) {
  std::string out((data.size() + 2) / 3 * 4, '=');
  // Restrict-qualified and table-local, so that no store makes the compiler reload a source
  // byte or a table entry. Twelve bits at a time: two symbols per lookup.
  const auto* __restrict in = reinterpret_cast<const unsigned char*>(data.data());
  char* __restrict o = out.data();
  const auto* __restrict pairs = kSymbolPairs.data();
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3, o += 4) {
    unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
    std::memcpy(o, pairs[v >> 12].data(), 2);
    std::memcpy(o + 2, pairs[v & 0xFFF].data(), 2);
  }
  std::size_t rest = data.size() - i;
  if (rest > 0) {  // the padding '=' is already in place
    const char* abc = kAlphabet.data();
    unsigned v = (unsigned(in[i]) << 16) | (rest == 2 ? unsigned(in[i + 1]) << 8 : 0);
    o[0] = abc[v >> 18];
    o[1] = abc[(v >> 12) & 63];
    if (rest == 2) o[2] = abc[(v >> 6) & 63];
  }
  return out;
}

std::string Base64DecodeLenient(std::string_view text) {
  std::string out;
  Base64DecodeInto(text, out);
  return out;
}

namespace {

void Base64DecodeInto(std::string_view text, std::string& out) {
  out.clear();
  std::size_t i = 0;
  // Whole groups of four plain symbols, the usual case, decoded without the checks below.
  out.resize(text.size() / 4 * 3);
  std::size_t w = 0;
  {
    const auto* __restrict in = reinterpret_cast<const unsigned char*>(text.data());
    auto* __restrict o = reinterpret_cast<unsigned char*>(out.data());
    const auto* __restrict t0 = kPlaced[0].data();
    const auto* __restrict t1 = kPlaced[1].data();
    const auto* __restrict t2 = kPlaced[2].data();
    const auto* __restrict t3 = kPlaced[3].data();
    for (; i + 4 <= text.size(); i += 4, w += 3) {
      std::uint32_t v = t0[in[i]] | t1[in[i + 1]] | t2[in[i + 2]] | t3[in[i + 3]];
      if (v >> 24) break;
      o[w] = static_cast<unsigned char>(v >> 16);
      o[w + 1] = static_cast<unsigned char>(v >> 8);
      o[w + 2] = static_cast<unsigned char>(v);
    }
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
        if (n < 2) return;  // padding too early: the group is lost
        ++pads;
        continue;
      }
      if (pads > 0) return;  // symbol after padding
      signed char v = kDecode[static_cast<unsigned char>(c)];
      if (v < 0) return;  // faulty character: keep the whole groups before it
      group[n++] = static_cast<unsigned char>(v);
    }
    if (n + pads < 4) return;  // incomplete final group
    unsigned v =
        (group[0] << 18) | (group[1] << 12) | (n > 2 ? group[2] << 6 : 0) | (n > 3 ? group[3] : 0);
    out += static_cast<char>(v >> 16);
    if (n > 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (n > 3) out += static_cast<char>(v & 0xFF);
    if (pads > 0) return;
  }
}

}  // namespace

std::string Md5(std::string_view data) {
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

bool GuessableKey(std::string_view key) {
  bool seen[256] = {};
  std::size_t distinct = 0;
  int kinds = 0;
  bool lower = false, upper = false, digit = false, other = false;
  std::size_t run = 1;
  bool sequence = false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto c = static_cast<unsigned char>(key[i]);
    if (!seen[c]) ++distinct;
    seen[c] = true;
    (std::islower(c) ? lower : std::isupper(c) ? upper : std::isdigit(c) ? digit : other) = true;
    int step = i ? int(c) - int(static_cast<unsigned char>(key[i - 1])) : 2;
    run = step >= -1 && step <= 1 ? run + 1 : 1;
    sequence = sequence || run >= 5;
  }
  kinds = lower + upper + digit + other;
  return distinct < 8 || kinds < 2 || sequence;
}

}  // namespace util
