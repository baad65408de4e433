/*
 * Stores values in one map under one mutex, with the space turned into the first letter of the
 * key. A count for each space is kept beside the map and changed under the same lock, so the
 * capped inserts can check their limit without walking the entries. An expired entry reads as
 * absent at once, but stays and counts until it is replaced, deleted or swept.
 */
#include "websocket/cache.hpp"

namespace websocket {

std::string Cache::KeyOf(Space space, const std::string& key) {
  std::string out;
  out.reserve(key.size() + 1);
  // Key "7" is stored as "s7" or "p7". IndexOf reads this letter back to find the count, so the
  // two must agree.
  out += space == Space::kSession ? 's' : 'p';
  out += key;
  return out;
}

void Cache::Set(Space space, const std::string& key, CacheValue value,
                std::optional<Clock::duration> ttl) {
  Entry e{std::move(value), std::nullopt};
  if (ttl) e.expires = Clock::now() + *ttl;
  std::string stored = KeyOf(space, key);
  std::lock_guard lock(mutex_);
  auto [it, added] = entries_.insert_or_assign(std::move(stored), std::move(e));
  // Replacing an entry leaves the count alone. The key is read from the map because stored has
  // been moved from.
  if (added) ++counts_[IndexOf(it->first)];
}

bool Cache::SetNoExpiryCapped(Space space, const std::string& key, CacheValue value,
                              std::size_t max) {
  std::string stored = KeyOf(space, key);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(stored);
  if (it != entries_.end()) {
    // A known key is replaced even when the space is full, and loses any expiry it had.
    it->second = Entry{std::move(value), std::nullopt};
    return true;
  }
  // Looked up before stored is moved into the map, since IndexOf needs its first letter.
  std::size_t& count = counts_[IndexOf(stored)];
  if (count >= max) return false;
  entries_.emplace(std::move(stored), Entry{std::move(value), std::nullopt});
  ++count;
  return true;
}

bool Cache::HoldBinding(const std::string& pad, std::size_t max) {
  std::string stored = KeyOf(Space::kPadBinding, pad);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(stored);
  if (it == entries_.end()) {
    std::size_t& count = counts_[IndexOf(stored)];
    if (count >= max) return false;
    it = entries_.emplace(std::move(stored), Entry{PadBinding{pad, 0}, std::nullopt}).first;
    ++count;
  }
  // A new marker starts with no holders and gets its first here. Another kind of value under the
  // key is replaced by a marker with one holder; the count stands, as the key was there already.
  if (auto* marker = std::get_if<PadBinding>(&it->second.value)) {
    ++marker->holders;
  } else {
    it->second = Entry{PadBinding{pad, 1}, std::nullopt};
  }
  return true;
}

void Cache::ReleaseBinding(const std::string& pad) {
  std::string stored = KeyOf(Space::kPadBinding, pad);
  std::lock_guard lock(mutex_);
  auto it = entries_.find(stored);
  if (it == entries_.end()) return;  // unbound meanwhile
  auto* marker = std::get_if<PadBinding>(&it->second.value);
  // With two holders the number drops to 1 and the marker stays; the next release erases it.
  if (marker && marker->holders > 1) {
    --marker->holders;
    return;
  }
  entries_.erase(it);
  --counts_[IndexOf(stored)];
}

std::optional<CacheValue> Cache::Get(Space space, const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(KeyOf(space, key));
  if (it == entries_.end()) return std::nullopt;
  // An entry is gone at the very instant of its expiry, by the same test as in Sweep.
  if (it->second.expires && *it->second.expires <= Clock::now()) return std::nullopt;
  return it->second.value;
}

void Cache::Delete(Space space, const std::string& key) {
  std::string stored = KeyOf(space, key);
  std::lock_guard lock(mutex_);
  if (entries_.erase(stored)) --counts_[IndexOf(stored)];
}

std::size_t Cache::Sweep() {
  auto now = Clock::now();
  std::lock_guard lock(mutex_);
  return std::erase_if(entries_, [this, now](const auto& kv) {
    bool expired = kv.second.expires && *kv.second.expires <= now;
    // Counted down inside the predicate, while the key can still be read.
    if (expired) --counts_[IndexOf(kv.first)];
    return expired;
  });
}

std::size_t Cache::Count(Space space) const {
  std::lock_guard lock(mutex_);
  return counts_[space == Space::kSession ? 0 : 1];
}

std::size_t Cache::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace websocket
