#pragma once
#include <openssl/evp.h>

#include <string>

namespace testing_support {

// AES-CBC with the key as IV through a context made for this one message: what the server's
// cipher, which keeps its contexts, must match byte for byte. Keys of 16, 24 or 32 bytes.
inline std::string FreshContextCbc(const std::string& plain, const std::string& key) {
  const EVP_CIPHER* cipher = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                                                : EVP_aes_256_cbc();
  // OpenSSL's own PKCS#7 padding, not the server's.
  std::string out(plain.size() + 16, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  EVP_EncryptInit_ex(ctx, cipher, nullptr, k, k);
  int n = 0;
  int tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, o + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

}  // namespace testing_support
