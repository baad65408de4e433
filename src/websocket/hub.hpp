#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conf/limits.hpp"
#include "websocket/cache.hpp"
#include "websocket/send.hpp"

namespace websocket {

struct Room {
  std::string id;
  std::unordered_map<std::string, std::shared_ptr<Send>> members;
};

// Every room and membership. A change or a delivery holds the lock only to read or change the
// rooms; frames are handed out after it is released. Members on the caller's own loop get a
// frame directly; each other loop gets one hand-off per delivery carrying the shared frame.
// The calls of one thread take effect in the order made.
class Hub {
 public:
  explicit Hub(Cache& cache, std::size_t max_rooms = conf::kSession.rooms)
      : cache_(cache), max_rooms_(max_rooms) {}

  // Sets the sender's room and id, then registers it. Does nothing after its departure, and
  // creates no room beyond max_rooms (then false: the sender is in no room).
  bool Bind(const std::shared_ptr<Send>& send, std::string room_id, std::string sender_id);
  // Whether Bind to room_id can succeed as far as the room cap goes.
  bool HasRoomFor(const std::string& room_id);
  // Leaves the sender's current room. A room left empty is freed: nothing a client sees
  // depends on an empty room, and guests could otherwise fill memory with them.
  void Leave(const std::shared_ptr<Send>& send);
  void Broadcast(const std::string& room_id, const Frame& frame);
  void Broadcast(const std::string& room_id, std::string_view message);
  // To one member of a room.
  void Push(const std::string& room_id, const std::string& sender_id, std::string_view message);
  // Departure of an ended connection: unregistered, marked closed, its cache entry removed and
  // its pad binding marker released.
  void Depart(const std::shared_ptr<Send>& send);
  // When each live member of the room entered it (Unix ms), earliest first; empty when none.
  std::vector<std::int64_t> Holders(const std::string& room_id);
  // Runs fn with the rooms under the lock (tests and diagnostics).
  void Inspect(const std::function<void(const std::unordered_map<std::string, Room>&)>& fn);

 private:
  using Members = std::vector<std::shared_ptr<Send>>;
  bool AtRoom(Room& room, const std::string& member_id, const Send* member);
  static void Hand(const Members& members, const Frame& frame);

  Cache& cache_;
  const std::size_t max_rooms_;
  std::mutex mutex_;
  std::unordered_map<std::string, Room> rooms_;
};

}  // namespace websocket
