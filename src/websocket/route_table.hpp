#pragma once
#include <string>
#include <unordered_map>

#include "util/json_text.hpp"
#include "websocket/context.hpp"

namespace websocket {

using WsHandler = void (*)(Context&, const util::JsonObjectText&);

// Route key ("/" + class + "/" + type) to handler.
class RouteTable {
 public:
  void Register(std::string key, WsHandler handler) { routes_[std::move(key)] = handler; }
  // The handler, or nullptr with error set to "未匹配到路由:" + key.
  WsHandler Match(const std::string& key, std::string& error) const {
    auto it = routes_.find(key);
    if (it == routes_.end()) {
      error = "未匹配到路由:" + key;
      return nullptr;
    }
    return it->second;
  }
  std::size_t Size() const { return routes_.size(); }

 private:
  std::unordered_map<std::string, WsHandler> routes_;
};

// Looks the key up and runs its handler; an unknown key writes a line on standard output.
void Dispatch(const RouteTable& table, Context& ctx, const std::string& key,
              const util::JsonObjectText& request);

}  // namespace websocket
