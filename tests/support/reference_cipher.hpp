#pragma once
#include <openssl/evp.h>

#include <string>

#include "util/aes.hpp"

namespace testing_support {

// AES-CBC with the key as IV through a context made for this one message: what the server's
// cipher, which keeps its contexts, must match byte for byte. Keys of 16, 24 or 32 bytes.
inline std::string FreshContextCbc(const std::string& plain, const std::string& key) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                                                : EVP_aes_256_cbc();
  std::string padded = util::PKCS5Padding(plain, 16);
  std::string out(padded.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  EVP_EncryptInit_ex(ctx, cipher, nullptr, k, k);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  int n = 0;
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(padded.data()),
                    static_cast<int>(padded.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

}  // namespace testing_support
