/*
 * Feeds data piece by piece into an OpenSSL digest context and turns the result into hex, for text
 * in memory or a file read in chunks. The context is set up in the constructor and finished by
 * HexDigest, so the updates come first and the digest is taken once per object.
 */
#include "util/sha256.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <vector>

#include "platform/platform.hpp"

namespace util {

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view data) {
  EVP_DigestUpdate(ctx_->md, data.data(), data.size());
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &len);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half of the byte first: 0xA3 gives "a3".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

Error Sha256OfFile(const std::filesystem::path& file, std::string& hex, std::uint64_t& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error::Of("cannot read " + platform::Utf8(file.filename()));
  Sha256 sha;
  std::vector<char> buf(64 * 1024);
  bytes = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // A short last read sets the fail bit but still delivers bytes, so the count decides here, not
    // the stream state.
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    sha.Update(std::string_view(buf.data(), static_cast<std::size_t>(got)));
    bytes += static_cast<std::uint64_t>(got);
  }
  if (in.bad()) return Error::Of("cannot read " + platform::Utf8(file.filename()));
  hex = sha.HexDigest();
  return {};
}

}  // namespace util
