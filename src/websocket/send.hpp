#pragma once
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "websocket/frame.hpp"

namespace websocket {

// Where a connection's outgoing frames go; implemented by the connection.
class Outbox {
 public:
  virtual ~Outbox() = default;
  // Queues one frame; never blocks. Called on the connection's loop, or from any other thread
  // (then the frame is handed to the loop).
  virtual void Deliver(const Frame& frame) = 0;
  // Writes what a WriteBatch held back.
  virtual void FlushBatch() {}
};

// While one is open on a thread, connections on it hold their frames back and write them all
// when the outermost one closes: a burst costs one system call per connection, not per frame.
class WriteBatch {
 public:
  WriteBatch();
  ~WriteBatch();
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  static bool Open();
  // Called once per outbox and batch: its FlushBatch runs when the batch closes.
  static void Defer(std::shared_ptr<Outbox> outbox);

 private:
  bool outermost_;
};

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

  // Read and written only under the hub's lock.
  std::string id;       // sender id, unique within its room
  std::string room_id;  // the one room of the connection
  bool closed = false;

 private:
  std::weak_ptr<Outbox> outbox_;
  boost::asio::io_context* loop_;
};

}  // namespace websocket
