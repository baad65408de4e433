#pragma once
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "websocket/cache.hpp"
#include "websocket/send.hpp"

namespace websocket {

struct Room {
  std::string id;
  std::unordered_map<std::string, std::shared_ptr<Send>> senders;
};

// The hub: owns every room and performs every membership change and delivery, one at a time
// on its own strand. Requests posted from one thread are applied in the order posted.
class RoomContain {
 public:
  explicit RoomContain(Cache& cache);
  ~RoomContain();

  // Sets the sender's room and id, then registers it.
  void Bind(std::shared_ptr<Send> send, std::string room_id, std::string sender_id);
  // Leaves the sender's current room.
  void Leave(std::shared_ptr<Send> send);
  void Broadcast(std::string room_id, Frame frame);
  void Single(std::string room_id, std::string sender_id, Frame frame);
  // Departure of an ended connection: unregistered, marked closed, its cache entry removed.
  void Depart(std::shared_ptr<Send> send);
  // Runs fn on the hub strand with the rooms (tests and diagnostics).
  void Inspect(std::function<void(const std::unordered_map<std::string, Room>&)> fn);

 private:
  void Register(const std::shared_ptr<Send>& send);
  bool AtRoom(Room& room, const std::string& member_id, const Send* member);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  Cache& cache_;
  std::unordered_map<std::string, Room> rooms_;
};

}  // namespace websocket
