#include "websocket/send.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include "conf/messages.hpp"
#include "platform/per_thread.hpp"
#include "util/log.hpp"
#include "util/metrics.hpp"

namespace websocket {

namespace net = boost::asio;

void FrameQueue::pop_front(std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) items_[head_ + i].payload.reset();
  head_ += n;
  if (empty()) {
    Clear();
  } else if (head_ >= 1024 && head_ * 2 >= items_.size()) {
    items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

void FrameQueue::truncate(std::size_t n) {
  items_.resize(head_ + n);
  if (empty()) Clear();
}

void FrameQueue::Clear() {
  std::vector<OutFrame>().swap(items_);
  head_ = 0;
}

namespace {

// The sends of this loop waiting for their batch or the end of the round.
struct Pending {
  std::vector<std::shared_ptr<Send>> sends;
  int open_batches = 0;
  bool task_posted = false;
};

Pending& LoopPending() {
  thread_local platform::PerThread<Pending> pending;
  return *pending;
}

void FlushPending() {
  auto round = std::move(LoopPending().sends);
  LoopPending().sends.clear();
  for (auto& o : round) o->FlushBatch();
}

// Frames queued on a loop during one handler (or one round of handlers) leave together: a
// burst costs one system call per connection, not one per frame. Inside a batch they leave
// when it closes; otherwise a task queued behind the round's handlers writes them, which costs
// the loop one extra poll of its sockets.
void FlushAfterRound(net::io_context& loop, std::shared_ptr<Send> send) {
  auto& pending = LoopPending();
  pending.sends.push_back(std::move(send));
  if (pending.open_batches > 0 || pending.task_posted) return;
  pending.task_posted = true;
  net::post(loop, [] {
    LoopPending().task_posted = false;
    FlushPending();
  });
}

}  // namespace

Send::Batch::Batch() {
  ++LoopPending().open_batches;
}

Send::Batch::~Batch() {
  auto& pending = LoopPending();
  if (--pending.open_batches > 0 || pending.task_posted) return;
  FlushPending();
}

Send::Send(net::io_context* loop, const conf::WebSocketLimits& limits, Link& link)
    : loop_(loop), limits_(limits), link_(&link) {
  if (loop_) {
    write_timer_.emplace(*loop_);
    hold_timer_.emplace(*loop_);
  }
}

namespace {
// Unsent bytes of every connection: one relaxed add per queued frame and per write.
std::atomic<std::uint64_t> total_queued{0};
}  // namespace

std::uint64_t Send::TotalQueued() {
  return total_queued.load(std::memory_order_relaxed);
}

bool Send::Reserve(std::uint64_t bytes, std::uint64_t budget) {
  std::uint64_t now = total_queued.load(std::memory_order_relaxed);
  do {
    if (now + bytes > budget) return false;
  } while (!total_queued.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void Send::Release(std::uint64_t bytes) {
  total_queued.fetch_sub(bytes, std::memory_order_relaxed);
}

void Send::AfterDelivered(std::function<void()> fn) {
  if (!loop_ || loop_->get_executor().running_in_this_thread()) return fn();
  net::post(*loop_, std::move(fn));
}

void Send::SetPending(std::size_t bytes) {
  if (bytes >= pending_bytes_) {
    total_queued.fetch_add(bytes - pending_bytes_, std::memory_order_relaxed);
  } else {
    total_queued.fetch_sub(pending_bytes_ - bytes, std::memory_order_relaxed);
  }
  pending_bytes_ = bytes;
  queued_bytes_.store(bytes, std::memory_order_relaxed);
}

void Send::Deliver(const Frame& frame, bool catch_up) {
  if (!loop_ || loop_->get_executor().running_in_this_thread())
    return Enqueue(frame, wire::kText, catch_up);
  net::post(*loop_,
            [self = shared_from_this(), frame, catch_up, cls = util::metrics::CurrentClass()] {
              Batch batch;
              util::metrics::ClassScope scope(cls);
              self->Enqueue(frame, wire::kText, catch_up);
            });
}

// Over the byte budget of unsent frames the peer cannot keep up. Over the server's budget, the
// connections holding the most give way, so that many peers that stop reading cannot take the
// memory together while a screen that keeps up goes on.
void Send::Enqueue(const Frame& frame, std::uint8_t opcode, bool catch_up) {
  if (stopped_ || closing_) return;
  if (pending_bytes_ + frame->size() > limits_.send_budget) {
    util::NewLog().Error(conf::msg::kSendQueueFull,
                         static_cast<std::uint64_t>(limits_.send_budget));
    return link_->Overflowed();
  }
  if (pending_bytes_ >= limits_.fair_share &&
      TotalQueued() + frame->size() > limits_.send_budget_total) {
    util::NewLog().Error(conf::msg::kServerSendQueueFull, TotalQueued());
    return link_->Overflowed();
  }
  SetPending(pending_bytes_ + frame->size());
  if (catch_up) catch_up_frames_.fetch_add(1, std::memory_order_relaxed);
  queue_.push_back({frame, opcode, catch_up});
  if (opcode == wire::kText) util::metrics::MessageOut(util::metrics::CurrentClass());
  Schedule();
}

void Send::Open() {
  open_ = true;
  Schedule();
}

void Send::Close(std::uint16_t code, Clock::time_point deadline) {
  if (stopped_ || closing_) return;
  closing_ = true;
  // Going away (the server stops) sends what is queued first; a fault drops it.
  if (code != wire::kGoingAway) DropUnsent();
  close_frame_ = wire::CloseFrame(code);
  close_pending_ = true;
  write_deadline_ = std::min(write_deadline_, deadline);
  if (waiting_writable_) return ArmWriteTimer();
  Schedule();
}

void Send::Stop() {
  if (stopped_) return;
  stopped_ = true;
  link_ = nullptr;
  if (loop_) {
    write_timer_->cancel();
    hold_timer_->cancel();
  }
  queue_.truncate(0);
  SetPending(0);
  catch_up_frames_.store(0, std::memory_order_relaxed);
  std::string().swap(close_frame_);
}

void Send::Schedule() {
  if (waiting_writable_ || !open_ || stopped_ || batched_ || holding_) return;
  if (queue_.empty() && !close_pending_) return;
  if (!loop_) return Flush();
  batched_ = true;
  FlushAfterRound(*loop_, shared_from_this());
}

void Send::FlushBatch() {
  batched_ = false;
  if (waiting_writable_ || holding_ || stopped_) return;
  if (Clock::now() - last_write_ >= limits_.coalesce) return Flush();
  // Written a moment ago, so frames are streaming in: let the next few join this write. The
  // receiver (a browser) then wakes once for several frames rather than once for each.
  holding_ = true;
  hold_timer_->expires_at(last_write_ + limits_.coalesce);
  hold_timer_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
    self->holding_ = false;
    if (ec || self->stopped_ || self->waiting_writable_) return;
    self->Flush();
  });
}

// Writes waiting frames, up to a batch per system call, until the queue is empty or the socket
// is full. Each frame is a two-to-ten-byte header and the shared text; the closing frame
// follows the last one.
void Send::Flush() {
  thread_local platform::PerThread<std::vector<std::array<std::uint8_t, 10>>> header_scratch;
  thread_local platform::PerThread<std::vector<net::const_buffer>> buffer_scratch;
  auto& headers = *header_scratch;
  auto& buffers = *buffer_scratch;
  if (headers.size() < limits_.batch_frames) headers.resize(limits_.batch_frames);
  while (!stopped_ && (!queue_.empty() || close_pending_)) {
    std::size_t count = std::min(queue_.size(), limits_.batch_frames);
    bool with_close = close_pending_ && count == queue_.size() && count < limits_.batch_frames;
    buffers.clear();
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& text = *queue_[i].payload;
      std::size_t header = wire::EncodeHeader(queue_[i].opcode, text.size(), headers[i]);
      buffers.push_back(net::buffer(headers[i].data(), header));
      buffers.push_back(net::buffer(text));
      total += header + text.size();
    }
    if (with_close) {
      buffers.push_back(net::buffer(close_frame_));
      total += close_frame_.size();
    }
    // Past what an earlier, partial write already sent.
    std::size_t skip = head_sent_;
    std::size_t first = 0;
    while (skip > 0 && skip >= buffers[first].size()) skip -= buffers[first++].size();
    buffers[first] += skip;
    buffers.erase(buffers.begin(), buffers.begin() + static_cast<std::ptrdiff_t>(first));
    std::size_t remaining = total - head_sent_;
    boost::system::error_code ec;
    std::size_t n = link_->WriteSome(buffers, ec);
    if (ec == net::error::would_block) {
      n = 0;
    } else if (ec) {
      return link_->WriteFailed();
    }
    if (n > 0) {
      last_write_ = Clock::now();
      // Progress: any byte taken restarts the deadline; a closing connection keeps its grace.
      if (!closing_) write_deadline_ = last_write_ + limits_.write_wait;
      stalled_ = false;
    }
    Advance(n, count, with_close);
    if (stopped_) return;
    if (n < remaining) return WaitWritable();  // the socket is full
  }
}

// Accounts n more bytes written of the batch just sent.
void Send::Advance(std::size_t n, std::size_t count, bool with_close) {
  std::size_t done = head_sent_ + n;
  std::size_t sent = 0;
  for (; sent < count; ++sent) {
    std::size_t size = queue_[sent].payload->size();
    std::size_t unit = wire::HeaderSize(size) + size;
    if (done < unit) break;
    done -= unit;
    SetPending(pending_bytes_ - size);
    if (queue_[sent].catch_up) catch_up_frames_.fetch_sub(1, std::memory_order_relaxed);
  }
  queue_.pop_front(sent);
  head_sent_ = done;
  if (with_close && sent == count && done >= close_frame_.size()) OnCloseSent();
}

void Send::WaitWritable() {
  waiting_writable_ = true;
  // The deadline counts from the first stuck write, never from one before a quiet spell, and a
  // wake-up that writes nothing does not extend it.
  if (!stalled_ && !closing_) write_deadline_ = Clock::now() + limits_.write_wait;
  stalled_ = true;
  if (!write_timer_armed_) ArmWriteTimer();
  link_->AwaitWritable([self = shared_from_this()](boost::system::error_code ec) {
    self->waiting_writable_ = false;
    if (self->stopped_) return;
    if (ec) return self->link_->WriteFailed();
    self->Flush();
  });
}

// The write deadline: a write stuck for write_wait ends the connection, since no closing frame
// could reach a peer that stopped reading.
void Send::ArmWriteTimer() {
  if (!loop_) return;
  write_timer_armed_ = true;
  write_timer_->expires_at(write_deadline_);  // cancels a wait armed earlier
  write_timer_->async_wait([self = shared_from_this()](boost::system::error_code ec) {
    if (ec == net::error::operation_aborted) return;  // re-armed, or stopped
    self->write_timer_armed_ = false;
    if (ec || self->stopped_ || !self->waiting_writable_) return;
    if (Clock::now() < self->write_deadline_) return self->ArmWriteTimer();
    self->timed_out_ = true;
    if (!self->closing_) util::NewLog().Error(conf::msg::kSendTimeout, "write timeout");
    self->link_->WriteFailed();
  });
}

void Send::DropUnsent() {
  std::size_t keep = head_sent_ > 0 && !queue_.empty() ? 1 : 0;
  std::size_t pending = pending_bytes_;
  for (std::size_t i = keep; i < queue_.size(); ++i) {
    pending -= queue_[i].payload->size();
    if (queue_[i].catch_up) catch_up_frames_.fetch_sub(1, std::memory_order_relaxed);
  }
  SetPending(pending);
  queue_.truncate(keep);
}

void Send::OnCloseSent() {
  close_pending_ = false;
  head_sent_ = 0;
  std::string().swap(close_frame_);
  link_->CloseSent();
}

}  // namespace websocket
