#pragma once
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "conf/limits.hpp"

namespace websocket {

// Marker stored when a pad binds to its slot.
struct PadBinding {
  std::string client_id;
  std::size_t holders = 0;  // connections bound to it; the marker goes with the last
};

using CacheValue = std::variant<std::string, std::uint64_t, PadBinding>;

// The shared in-memory cache of the live session: entries with or without expiry, swept
// periodically. Session entries and pad binding markers live in separate key spaces, so a
// pad id text can never replace a session entry.
class Cache {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Space { kSession, kPadBinding };

  void Set(Space space, const std::string& key, CacheValue value,
           std::optional<Clock::duration> ttl = conf::kSession.cache_expiry);
  void SetNoExpiry(Space space, const std::string& key, CacheValue value) {
    Set(space, key, std::move(value), std::nullopt);
  }
  // Like SetNoExpiry, but a new key is refused (false) once the space holds max entries.
  bool SetNoExpiryCapped(Space space, const std::string& key, CacheValue value, std::size_t max);
  // A connection binds the pad: its marker gains a holder, and a new marker is refused
  // (false) once max markers exist.
  bool HoldBinding(const std::string& pad, std::size_t max);
  // A holder leaves (it bound another pad, or ended): the marker goes with its last holder,
  // so nothing a guest binds outlives its connection.
  void ReleaseBinding(const std::string& pad);
  std::optional<CacheValue> Get(Space space, const std::string& key) const;
  void Delete(Space space, const std::string& key);
  // Removes expired entries; returns how many.
  std::size_t Sweep();
  std::size_t Size() const;
  std::size_t Count(Space space) const;

 private:
  struct Entry {
    CacheValue value;
    std::optional<Clock::time_point> expires;
  };
  static std::string KeyOf(Space space, const std::string& key);
  static std::size_t IndexOf(const std::string& stored_key) { return stored_key[0] == 's' ? 0 : 1; }
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::size_t counts_[2] = {0, 0};  // entries per space
};

}  // namespace websocket
