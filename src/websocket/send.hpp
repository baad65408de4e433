#pragma once
#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "conf/limits.hpp"
#include "websocket/frame.hpp"
#include "websocket/wire.hpp"

namespace websocket {

// A frame waiting to be written: shared text, or a control frame's payload.
struct OutFrame {
  Frame payload;
  std::uint8_t opcode = wire::kText;
  bool catch_up = false;  // part of a catch-up the connection asked for
};

// Unsent frames, oldest first. Unlike std::deque it allocates nothing until the first frame
// and gives its memory back once drained, so an idle connection holds no buffer.
class FrameQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  std::size_t size() const { return items_.size() - head_; }
  const OutFrame& operator[](std::size_t i) const { return items_[head_ + i]; }
  void push_back(OutFrame frame) { items_.push_back(std::move(frame)); }
  // Removes the n oldest frames.
  void pop_front(std::size_t n);
  // Keeps the n oldest frames and drops the rest.
  void truncate(std::size_t n);

 private:
  void Clear();
  std::vector<OutFrame> items_;
  std::size_t head_ = 0;
};

// The sending side of one connection (its outbox), and the one name the hub, the handlers and
// the tests know it by. Frames are queued within a byte budget, and the frames of one loop round
// leave together in one write; a write stuck past its deadline, or a queue over budget, gives up
// the connection. All of it runs on the connection's loop, except Deliver.
class Send : public std::enable_shared_from_this<Send> {
 public:
  // How a Send reaches its socket: the connection implements it over the real one, tests
  // over a string.
  class Link {
   public:
    virtual ~Link() = default;
    // Writes what the socket takes now; would_block when it takes nothing.
    virtual std::size_t WriteSome(const std::vector<boost::asio::const_buffer>& buffers,
                                  boost::system::error_code& ec) = 0;
    // Calls back once the socket can take more.
    virtual void AwaitWritable(std::function<void(boost::system::error_code)> then) = 0;
    // Writing failed or timed out: the connection ends.
    virtual void WriteFailed() = 0;
    // The queue went over its byte budget: the connection closes with 1008.
    virtual void Overflowed() = 0;
    // Our closing frame is out.
    virtual void CloseSent() = 0;
  };

  // loop: the connection's event loop; nullptr writes on the calling thread (tests).
  Send(boost::asio::io_context* loop, const conf::WebSocketLimits& limits, Link& link);

  // Queues one frame; never blocks. On its loop the frame is queued at once; from any
  // other thread it is handed to the loop. catch_up marks the frames of a catch-up.
  void Deliver(const Frame& frame, bool catch_up = false);
  // Queues a frame on the loop; refused once closing. Over the connection's byte budget, or
  // over the server's while this connection holds more than its fair share, the connection
  // is given up instead.
  void Enqueue(const Frame& frame, std::uint8_t opcode = wire::kText, bool catch_up = false);
  // The handshake answer is out: frames may follow it.
  void Open();
  // Sends the closing frame after what is partly on the wire (frames must not interleave), and
  // after everything queued when the server is going away; gives up at `deadline`.
  void Close(std::uint16_t code, std::chrono::steady_clock::time_point deadline);
  // Drops everything and forgets the link; the connection ended.
  void Stop();
  // Writes what the end of the loop round held back.
  void FlushBatch();

  // While a Batch is open on a loop, the frames queued there wait for it to close and then
  // leave together, with no task of their own. Open one around a handler that may queue
  // frames; outside any, a task at the end of the loop round writes them.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

  boost::asio::io_context* Loop() const { return loop_; }
  const conf::WebSocketLimits& Limits() const { return limits_; }
  // Bytes of unsent frames; from any thread (the live board reads it).
  std::size_t QueuedBytes() const { return queued_bytes_.load(std::memory_order_relaxed); }
  // The last write stuck past its deadline.
  bool TimedOut() const { return timed_out_; }
  // Frames of a catch-up still unsent; from any thread. A connection gets one catch-up at a
  // time: one that does not read cannot make the server hold many.
  bool CatchUpQueued() const { return catch_up_frames_.load(std::memory_order_relaxed) > 0; }
  // Bytes of unsent frames of every connection together, and of reservations.
  static std::uint64_t TotalQueued();
  // Counts bytes about to be queued in the total at once (handlers on the blocking pool queue
  // through the loop, later), unless that takes the total over budget (then false).
  static bool Reserve(std::uint64_t bytes, std::uint64_t budget);
  static void Release(std::uint64_t bytes);
  // Runs fn on the loop after every frame delivered so far from this thread was queued.
  void AfterDelivered(std::function<void()> fn);

  // What the hub and the guards know of the connection.
  std::optional<boost::asio::ip::address> peer;  // set once before the first message
  std::string device;          // the browser as the console names it, set with peer
  std::uint64_t refusals = 0;  // requests refused by a guard, for a bounded log
  // What the pad handlers know of the connection, on its loop only: the pad ids it proved
  // with their join tokens, the binding marker it holds, and whether its binding is proven.
  std::vector<std::uint64_t> proven_pads;
  std::string bound_pad;
  bool bound_proven = false;
  // Read and written only under the hub's lock.
  std::string id;              // sender id, unique within its room
  std::string room_id;         // the one room of the connection
  std::int64_t joined_ms = 0;  // when it entered that room, Unix milliseconds
  bool closed = false;

 private:
  using Clock = std::chrono::steady_clock;
  void Schedule();
  void Flush();
  void Advance(std::size_t n, std::size_t count, bool with_close);
  void WaitWritable();
  void ArmWriteTimer();
  void DropUnsent();
  void OnCloseSent();
  // pending_bytes_ := bytes, and the server's total with it.
  void SetPending(std::size_t bytes);

  boost::asio::io_context* const loop_;
  const conf::WebSocketLimits& limits_;
  Link* link_;
  std::optional<boost::asio::steady_timer> write_timer_;
  std::optional<boost::asio::steady_timer> hold_timer_;
  FrameQueue queue_;               // unsent frames, the one partly on the wire first
  std::string close_frame_;        // our closing frame, once closing
  std::size_t head_sent_ = 0;      // bytes of the first frame (or closing frame) already written
  std::size_t pending_bytes_ = 0;  // texts of the queued frames
  std::atomic<std::size_t> queued_bytes_{0};  // the same, stored for readers on other threads
  std::atomic<std::size_t> catch_up_frames_{0};
  Clock::time_point write_deadline_ = Clock::time_point::max();
  Clock::time_point last_write_{};
  bool open_ = false;
  bool waiting_writable_ = false;
  bool batched_ = false;  // waits for the end of the loop round
  bool holding_ = false;  // waits for more frames to join the next write
  bool write_timer_armed_ = false;
  bool stalled_ = false;  // the last write took nothing
  bool close_pending_ = false;
  bool closing_ = false;
  bool stopped_ = false;
  bool timed_out_ = false;
};

}  // namespace websocket
