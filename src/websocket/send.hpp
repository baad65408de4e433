#pragma once
#include <memory>
#include <string>

namespace websocket {

// An encrypted (or plain, under no_encrypt) frame text, shared by every receiver.
using Frame = std::shared_ptr<const std::string>;

// Where a connection's outgoing frames go; implemented by the connection.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Queues one frame; never blocks. A full queue ends the connection.
  virtual void Deliver(const Frame& frame) = 0;
};

// The sending side of one connection. Its ids and closed flag belong to the hub strand.
class Send {
 public:
  explicit Send(std::weak_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}

  void Deliver(const Frame& frame) const {
    if (auto box = outbox_.lock()) box->Deliver(frame);
  }

  std::string id;       // sender id, unique within its room
  std::string room_id;  // the one room of the connection
  bool closed = false;

 private:
  std::weak_ptr<Outbox> outbox_;
};

}  // namespace websocket
