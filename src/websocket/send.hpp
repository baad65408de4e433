#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "websocket/frame.hpp"

namespace websocket {

// Where a connection's outgoing frames go; implemented by the connection.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Queues one frame; never blocks. Called on the connection's loop, or from any other thread
  // (then the frame is handed to the loop).
  virtual void Deliver(const Frame& frame) = 0;
  // Writes what FlushAfterRound held back.
  virtual void FlushBatch() {}
};

// Frames queued on a loop during one round of its handlers leave together once the round is
// over: a burst costs one system call per connection, not one per frame. Called on a loop
// thread; the outbox's FlushBatch runs after the handlers already due on that loop.
void FlushAfterRound(boost::asio::io_context& loop, std::shared_ptr<Outbox> outbox);

// The sending side of one connection, as the hub sees it.
class Send {
 public:
  // loop: the event loop the connection lives on; nullptr delivers on the calling thread.
  explicit Send(std::weak_ptr<Outbox> outbox, boost::asio::io_context* loop = nullptr)
      : outbox_(std::move(outbox)), loop_(loop) {}

  void Deliver(const Frame& frame) const {
    if (auto box = outbox_.lock()) box->Deliver(frame);
  }
  boost::asio::io_context* Loop() const { return loop_; }

  // The peer's address, for the allow-lists; set once before the first message.
  std::optional<boost::asio::ip::address> peer;
  // Requests refused by a guard, for a bounded log (its own handlers only).
  std::uint64_t refusals = 0;

  // Read and written only under the hub's lock.
  std::string id;              // sender id, unique within its room
  std::string room_id;         // the one room of the connection
  std::int64_t joined_ms = 0;  // when it entered that room, Unix milliseconds
  bool closed = false;

 private:
  std::weak_ptr<Outbox> outbox_;
  boost::asio::io_context* loop_;
};

}  // namespace websocket
