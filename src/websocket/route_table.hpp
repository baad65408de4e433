#pragma once
#include <string>
#include <unordered_map>

#include "util/json_text.hpp"
#include "websocket/context.hpp"

namespace websocket {

using WsHandler = void (*)(Context&, const util::JsonObjectText&);

// Where a handler runs: a handler that touches only memory (rooms, the cache) runs on the
// connection's own thread; one that touches the store runs on the worker pool.
enum class Lane { kInline, kBlocking };

// Route key ("/" + class + "/" + type) to handler.
class RouteTable {
 public:
  struct Entry {
    WsHandler handler;
    Lane lane;
  };
  void Register(std::string key, WsHandler handler, Lane lane) {
    routes_[std::move(key)] = Entry{handler, lane};
  }
  // The handler, or nullptr with error set to "未匹配到路由:" + key.
  WsHandler Match(const std::string& key, std::string& error) const {
    auto it = routes_.find(key);
    if (it == routes_.end()) {
      error = "未匹配到路由:" + key;
      return nullptr;
    }
    return it->second.handler;
  }
  // Unknown keys only write a line, so they run inline.
  Lane LaneOf(const std::string& key) const {
    auto it = routes_.find(key);
    return it == routes_.end() ? Lane::kInline : it->second.lane;
  }
  std::size_t Size() const { return routes_.size(); }

 private:
  std::unordered_map<std::string, Entry> routes_;
};

// Looks the key up and runs its handler; an unknown key writes a line on standard output.
void Dispatch(const RouteTable& table, Context& ctx, const std::string& key,
              const util::JsonObjectText& request);

}  // namespace websocket
