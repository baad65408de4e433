#pragma once
#include <string>
#include <unordered_map>

#include "util/json_text.hpp"
#include "util/metrics.hpp"
#include "websocket/context.hpp"

namespace websocket {

using WsHandler = void (*)(Context&, const util::JsonObjectText&);
// Runs before a handler; false when the request must not reach it (it has answered itself).
using WsGuard = bool (*)(Context&, const util::JsonObjectText&);

// Where a handler runs: one that touches only memory (rooms, the cache) runs on the
// connection's own loop; one that touches the store or files runs on the blocking pool.
enum class Lane { kInline, kBlocking };

// Route key ("/" + class + "/" + type) to handler.
class RouteTable {
 public:
  struct Entry {
    WsHandler handler;
    Lane lane;
    WsGuard guard = nullptr;
    std::size_t class_slot = 0;  // its class, as the counters know it
  };
  // key: "/" + class + "/" + type.
  void Register(std::string key, WsHandler handler, Lane lane, WsGuard guard = nullptr) {
    std::string_view cls = std::string_view(key).substr(1);
    cls = cls.substr(0, cls.find('/'));
    std::size_t slot = util::metrics::ClassSlot(cls);
    routes_[std::move(key)] = Entry{handler, lane, guard, slot};
  }
  // The entry, or nullptr for an unknown key.
  const Entry* Find(const std::string& key) const {
    auto it = routes_.find(key);
    return it == routes_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, Entry> routes_;
};

// Unknown keys only write a line, so they run inline.
inline Lane LaneOf(const RouteTable::Entry* entry) {
  return entry ? entry->lane : Lane::kInline;
}

// Runs the entry's guard, then its handler; an unknown key (nullptr) writes msg::kNoRoute + key
// on standard output.
void Dispatch(const RouteTable::Entry* entry, Context& ctx, const std::string& key,
              const util::JsonObjectText& request);

}  // namespace websocket
