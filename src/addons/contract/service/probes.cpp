/*
 * Holds one random token per run and a short list of probes, both in memory only. The token is
 * made on first use and then stays the same; the list is guarded by one mutex and filled from the
 * front, so a 33rd probe pushes out the oldest.
 */
#include "addons/contract/service/probes.hpp"

#include <openssl/crypto.h>

#include <deque>
#include <mutex>

#include "util/aes.hpp"

namespace addons::contract::service::probes {

namespace {

constexpr std::size_t kKept = 32;

std::mutex& Mutex() {
  static std::mutex m;
  return m;
}
std::deque<Probe>& Kept() {
  static std::deque<Probe> kept;
  return kept;
}

std::string MakeToken() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The alphabet has 64 characters, so the mask maps exactly 4 of the 256 byte values to each and
  // favours none.
  for (unsigned char c : util::RandomBytes(22)) out += kAlphabet[c & 63];
  return out;
}

}  // namespace

const std::string& Token() {
  static const std::string token = MakeToken();
  return token;
}

bool TokenValid(std::string_view token) {
  const std::string& mine = Token();
  // CRYPTO_memcmp reads the same length from both sides, so the sizes must be compared first.
  return token.size() == mine.size() && CRYPTO_memcmp(token.data(), mine.data(), mine.size()) == 0;
}

void Add(Probe probe) {
  std::lock_guard lock(Mutex());
  Kept().push_front(std::move(probe));
  if (Kept().size() > kKept) Kept().pop_back();
}

std::vector<Probe> List() {
  std::lock_guard lock(Mutex());
  // Copied under the lock, so the caller can use the result without it.
  return {Kept().begin(), Kept().end()};
}

}  // namespace addons::contract::service::probes
