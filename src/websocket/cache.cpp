#include "websocket/cache.hpp"

namespace websocket {

std::string Cache::KeyOf(Space space, const std::string& key) {
  std::string out;
  out.reserve(key.size() + 1);
  out += space == Space::kSession ? 's' : 'p';
  out += key;
  return out;
}

void Cache::Set(Space space, const std::string& key, CacheValue value,
                std::optional<Clock::duration> ttl) {
  Entry e{std::move(value), std::nullopt};
  if (ttl) e.expires = Clock::now() + *ttl;
  std::lock_guard lock(mutex_);
  entries_[KeyOf(space, key)] = std::move(e);
}

std::optional<CacheValue> Cache::Get(Space space, const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(KeyOf(space, key));
  if (it == entries_.end()) return std::nullopt;
  if (it->second.expires && *it->second.expires <= Clock::now()) return std::nullopt;
  return it->second.value;
}

void Cache::Delete(Space space, const std::string& key) {
  std::lock_guard lock(mutex_);
  entries_.erase(KeyOf(space, key));
}

std::size_t Cache::Sweep() {
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  return std::erase_if(
      entries_, [now](const auto& kv) { return kv.second.expires && *kv.second.expires <= now; });
}

std::size_t Cache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace websocket
