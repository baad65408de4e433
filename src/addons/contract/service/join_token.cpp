/*
 * Derives each pad's join token from a secret kept in a file and checks tokens presented for a
 * pad. The secret sits in a static without a lock, so LoadJoinSecret must finish before other
 * threads use tokens. Tokens are not stored: a check computes the pad's token again, so a new
 * secret makes the earlier tokens fail.
 */
#include "addons/contract/service/join_token.hpp"

#include <fstream>
#include <iterator>

#include "platform/platform.hpp"
#include "util/aes.hpp"

namespace addons::contract::service {

namespace {

constexpr std::size_t kSecretBytes = 32;
constexpr std::size_t kTokenChars = 22;
constexpr const char* kSecretFile = "join.secret";

std::string& Secret() {
  static std::string secret;  // written once at start, before any connection
  return secret;
}

util::Error MakeSecret(const std::filesystem::path& file, std::string& out) {
  namespace fs = std::filesystem;
  out = util::RandomBytes(kSecretBytes);
  // The secret is written beside the real file and then renamed over it, so an interrupted write
  // leaves no partial secret under the real name.
  fs::path temp = file;
  temp += ".new";
  {
    // Creates the file empty so that its modes are narrowed before the secret goes in; reopening
    // it keeps those modes.
    std::ofstream(temp, std::ios::binary | std::ios::trunc).flush();
    std::error_code ec;
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(out.data(), static_cast<std::streamsize>(out.size()));
    if (!f.flush()) return util::Error::Of("cannot write " + platform::Utf8(temp));
  }
  std::error_code ec;
  fs::rename(temp, file, ec);
  if (ec) return util::Error::Of("cannot write " + platform::Utf8(file) + ": " + ec.message());
  return {};
}

}  // namespace

util::Error LoadJoinSecret(const std::filesystem::path& dir) {
  std::filesystem::path file = dir / kSecretFile;
  std::string secret;
  {
    std::ifstream f(file, std::ios::binary);
    secret.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  // A missing file reads as zero bytes, so it is handled like one of the wrong length: a new
  // secret is made.
  if (secret.size() != kSecretBytes) {
    if (auto err = MakeSecret(file, secret)) return err;
  }
  Secret() = std::move(secret);
  return {};
}

std::string JoinToken(std::uint64_t pad) {
  if (Secret().empty()) return {};
  std::string mac = util::HmacSha256(Secret(), "pad:" + std::to_string(pad));
  std::string text = util::Base64Encode(mac);
  for (char& ch : text) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  // The 32-byte MAC gives 44 Base64 characters, so the cut also removes the '=' padding.
  return text.substr(0, kTokenChars);
}

bool JoinTokenValid(std::uint64_t pad, std::string_view token) {
  std::string expected = JoinToken(pad);
  // Without a secret expected is empty, and an empty token would otherwise match it.
  if (expected.empty() || token.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(token[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace addons::contract::service
