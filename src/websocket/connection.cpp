#include "websocket/connection.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <optional>

#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "exception/recovery.hpp"
#include "util/asio_executors.hpp"
#include "util/diag.hpp"
#include "util/log.hpp"
#include "util/per_thread.hpp"
#include "websocket/frame.hpp"
#include "websocket/frame_queue.hpp"
#include "websocket/handshake.hpp"
#include "websocket/route_table.hpp"
#include "websocket/wire.hpp"

namespace websocket {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// The two fixed answers, encoded once: the key and the encryption switch never change after
// start-up.
const Frame& KeepAliveAnswer() {
  static const Frame frame = EncodeFrame("pong");
  return frame;
}
const Frame& RejectAnswer() {
  static const Frame frame = EncodeFrame(conf::msg::kBadParams);
  return frame;
}

using util::LoopSocket;

// Every connection of a loop reads into the loop's one buffer and handles what arrived before
// the next read, so an idle connection holds no read buffer at all.
char* LoopReadBuffer() {
  thread_local util::PerThread<std::unique_ptr<char[]>> buffer(
      new char[conf::kWebSocket.read_buffer]);
  return buffer->get();
}

std::string ErrorText(wire::CloseCode code) {
  namespace ws = beast::websocket;
  switch (code) {
    case wire::kTooBig:
      return beast::error_code(ws::error::message_too_big).message();
    case wire::kBadPayload:
      return beast::error_code(ws::error::bad_frame_payload).message();
    default:
      return beast::error_code(ws::error::bad_opcode).message();
  }
}

void SweepLater(Services& services, std::shared_ptr<net::steady_timer> timer) {
  timer->expires_after(conf::kSession.cache_sweep);
  timer->async_wait([&services, timer](boost::system::error_code ec) {
    if (ec) return;
    services.cache.Sweep();
    SweepLater(services, timer);
  });
}

}  // namespace

// One WebSocket connection, on one loop for life. It speaks the wire format itself: reads land
// in the loop's shared buffer, and the frames of one loop round leave in one write straight to
// the socket, so a stroke costs one read and at most one write per receiver. Reads, memory-only
// handlers and writes run on the loop in order; handlers that block run on the blocking pool, and
// the next message is read only once they returned.
class Connection : public Outbox, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Services& services, LoopSocket socket)
      : services_(services),
        limits_(services.limits),
        socket_(std::move(socket)),
        loop_(static_cast<net::io_context&>(socket_.get_executor().context())),
        read_timer_(loop_),
        write_timer_(loop_),
        hold_timer_(loop_) {}

  ~Connection() override {
    std::lock_guard lock(services_.live_mutex);
    services_.live.erase(this);
  }

  // Answers the upgrade request; `early` holds bytes the peer sent after it.
  void Run(const http::request<http::empty_body>& req, std::string_view early) {
    auto answer = std::make_shared<HandshakeAnswer>(AnswerHandshake(req));
    if (answer->accepted) {
      send_ = std::make_shared<Send>(weak_from_this(), &loop_);
      beast::error_code ec;
      auto peer = socket_.remote_endpoint(ec);
      if (!ec) send_->peer = peer.address();
      std::lock_guard lock(services_.live_mutex);
      services_.live.insert(this);
    } else {
      util::Diag(answer->reason);
    }
    partial_.assign(early);
    net::async_write(socket_, net::buffer(answer->bytes),
                     [self = shared_from_this(), answer](beast::error_code ec, std::size_t) {
                       if (ec || !answer->accepted || self->ended_) return self->End();
                       self->open_ = true;
                       self->read_deadline_ = Clock::now() + self->limits_.read_wait;
                       self->ArmReadTimer();
                       self->Resume();
                     });
  }

  // Any thread. On the connection's own loop the frame is queued at once; from elsewhere it is
  // handed to the loop.
  void Deliver(const Frame& frame) override {
    if (loop_.get_executor().running_in_this_thread()) return Enqueue(frame);
    net::post(loop_, [self = shared_from_this(), frame] { self->Enqueue(frame); });
  }

  void FlushBatch() override {
    batched_ = false;
    if (waiting_writable_ || holding_ || ended_) return;
    if (Clock::now() - last_write_ >= conf::kWebSocket.coalesce) return Flush();
    // Written a moment ago, so frames are streaming in: let the next few join this write. The
    // receiver (a browser) then wakes once for several frames rather than once for each.
    holding_ = true;
    hold_timer_.expires_at(last_write_ + conf::kWebSocket.coalesce);
    hold_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->holding_ = false;
      if (ec || self->ended_ || self->waiting_writable_) return;
      self->Flush();
    });
  }

  void GoingAway() {
    net::post(loop_, [self = shared_from_this()] { self->CloseWith(wire::kGoingAway); });
  }

 private:
  // ---- reading ----

  // Handles what is already buffered, then reads on.
  void Resume() {
    if (!partial_.empty()) {
      std::string pending = std::move(partial_);
      partial_.clear();
      if (!Consume(pending.data(), pending.size())) return;
    }
    ReadAvailable();
  }

  // Reads what has arrived and handles it, until the socket is drained or a handler holds
  // reading back.
  void ReadAvailable() {
    for (int turn = 0; turn < conf::kWebSocket.reads_per_turn; ++turn) {
      char* buffer = LoopReadBuffer();
      beast::error_code ec;
      std::size_t n = socket_.read_some(net::buffer(buffer, conf::kWebSocket.read_buffer), ec);
      if (ec == net::error::would_block) return WaitReadable();
      if (ec) return ReadFailed(ec.message());
      if (!Take(buffer, n)) return;
      // Drained, so the next arrival wakes the wait.
      if (n < conf::kWebSocket.read_buffer) return WaitReadable();
    }
    // A peer with more to send yields the loop to the others first.
    net::post(loop_, [self = shared_from_this()] {
      if (!self->ended_) self->ReadAvailable();
    });
  }

  void WaitReadable() {
    socket_.async_wait(net::socket_base::wait_read,
                       [self = shared_from_this()](beast::error_code ec) {
                         if (self->ended_) return;
                         if (ec) return self->ReadFailed(ec.message());
                         self->ReadAvailable();
                       });
  }

  bool Take(char* data, std::size_t size) {
    if (partial_.empty()) return Consume(data, size);
    std::string pending = std::move(partial_);
    partial_.clear();
    pending.append(data, size);
    return Consume(pending.data(), pending.size());
  }

  // Handles every whole frame in data and keeps the rest; false when reading must pause.
  bool Consume(char* data, std::size_t size) {
    if (discarding_) return true;
    std::size_t pos = 0;
    while (pos < size) {
      wire::Header h;
      if (!wire::ParseHeader({data + pos, size - pos}, h)) break;
      std::uint64_t room = limits_.max_message - std::min(message_.size(), limits_.max_message);
      if (auto fault = wire::CheckHeader(h, in_message_, room)) {
        Fail(static_cast<wire::CloseCode>(fault));
        return true;
      }
      if (size - pos - h.size < h.length) break;
      char* payload = data + pos + h.size;
      auto length = static_cast<std::size_t>(h.length);
      wire::Unmask(payload, length, h.mask);
      pos += h.size + length;
      if (!OnFrame(h, {payload, length})) {
        Keep(data + pos, size - pos);
        return false;
      }
    }
    Keep(data + pos, size - pos);
    return true;
  }

  void Keep(const char* data, std::size_t size) {
    if (ended_ || discarding_ || size == 0) return std::string().swap(partial_);
    partial_.assign(data, size);
  }

  // False when reading must pause: a handler runs elsewhere, or the connection is closing.
  bool OnFrame(const wire::Header& h, std::string_view payload) {
    switch (h.opcode) {
      case wire::kPing:  // keeps the connection alive, and is answered as RFC 6455 requires
        if (closing_) return true;
        read_deadline_ = Clock::now() + limits_.read_wait;
        Enqueue(std::make_shared<const std::string>(payload), wire::kPong);
        return true;
      case wire::kPong:
        return true;
      case wire::kClose:
        OnPeerClose(payload);
        return false;
      default:
        break;
    }
    if (closing_) return true;  // after our closing frame, data is read and dropped
    if (h.opcode != wire::kContinuation) text_ = h.opcode == wire::kText;
    if (!h.fin) {
      in_message_ = true;
      message_.append(payload);
      return true;
    }
    if (in_message_) {
      in_message_ = false;
      message_.append(payload);
      payload = message_;
    }
    if (text_ && !wire::IsUtf8(payload)) {
      Fail(wire::kBadPayload);
      return true;
    }
    return OnMessage(payload);
  }

  void OnPeerClose(std::string_view payload) {
    if (closing_) return End();  // the answer to our closing frame
    if (payload.size() == 1) return Fail(wire::kProtocolError);
    std::uint16_t code = wire::kNoStatus;
    if (payload.size() >= 2)
      code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                        static_cast<std::uint8_t>(payload[1]));
    // A close with 1000, 1001 or 1006 is logged like a read error, other codes are not. A page
    // that closes or reloads says 1000 or 1001: that is no error, so it is logged as info.
    if (code == wire::kNormal || code == wire::kGoingAway) {
      std::string text = beast::error_code(beast::websocket::error::closed).message();
      util::NewLog().Info(conf::msg::kReadFailed + text, text);
    } else if (code == wire::kAbnormal) {
      LogReadError(beast::error_code(beast::websocket::error::closed).message());
    }
    peer_closed_ = true;
    CloseWith(payload.size() >= 2 ? code : 0);  // echoes the peer's code
  }

  bool OnMessage(std::string_view text) {
    DecodedFrame frame;
    try {
      frame = DecodeFrame(text, conf::FramesEncrypted());
    } catch (...) {
      exception::Recover(std::current_exception());
      End();
      return false;
    }
    if (message_.capacity() > 0) std::string().swap(message_);
    switch (frame.kind) {
      case DecodedFrame::Kind::kKeepAlive:
        read_deadline_ = Clock::now() + limits_.read_wait;
        Enqueue(KeepAliveAnswer());
        return true;
      case DecodedFrame::Kind::kReject:
        Enqueue(RejectAnswer());
        return true;
      case DecodedFrame::Kind::kFault:
        exception::Recover(std::make_exception_ptr(std::runtime_error(frame.fault)));
        End();
        return false;
      case DecodedFrame::Kind::kRequest:
        break;
    }
    std::string key = frame.RouteKey();
    const RouteTable::Entry* entry = services_.routes.Find(key);
    if (LaneOf(entry) == Lane::kInline) {
      if (Handle(entry, key, frame)) return true;
      End();
      return false;
    }
    net::post(util::BlockingPool(), [self = shared_from_this(), entry, key = std::move(key),
                                     frame = std::make_shared<DecodedFrame>(std::move(frame))] {
      bool keep_going = self->Handle(entry, key, *frame);
      // Queued behind every reply the handler handed to the loop.
      net::post(self->loop_, [self, keep_going] {
        if (self->ended_) return;
        if (!keep_going) return self->End();
        self->Resume();
      });
    });
    return false;
  }

  // Runs the request's handler; returns false when the connection must end.
  bool Handle(const RouteTable::Entry* entry, const std::string& key, const DecodedFrame& frame) {
    try {
      Context ctx{send_, services_.hub, services_.cache, services_.journal,
                  Route{frame.cls, frame.type}};
      if (auto pc = frame.cls.find("Pc"); pc != std::string::npos && pc > 0) {
        util::NewLog().Info(
            std::string(conf::msg::kSocketCall) + "/" + frame.cls + "/" + frame.type,
            util::ClipForLog(frame.request->Source(), limits_.logged_body));
      }
      Dispatch(entry, ctx, key, *frame.request);
      return true;
    } catch (...) {
      exception::Recover(std::current_exception());
      return false;
    }
  }

  void LogReadError(const std::string& text) {
    if (!ended_ && !closing_) util::NewLog().Error(conf::msg::kReadFailed + text, text);
  }

  void ReadFailed(const std::string& text) {
    LogReadError(text);  // a peer that drops the line after our closing frame is no error
    End();
  }

  // A broken frame: logged, answered with its close code, and what follows is dropped.
  void Fail(wire::CloseCode code) {
    LogReadError(ErrorText(code));
    discarding_ = true;
    CloseWith(code);
  }

  // ---- writing ----

  // On the loop. Over the byte budget of unsent frames the peer cannot keep up: close 1008.
  void Enqueue(const Frame& frame, std::uint8_t opcode = wire::kText) {
    if (ended_ || closing_) return;
    if (pending_bytes_ + frame->size() > limits_.send_budget) return Overflow();
    pending_bytes_ += frame->size();
    queue_.push_back({frame, opcode});
    Schedule();
  }

  void Schedule() {
    if (waiting_writable_ || !open_ || ended_ || batched_ || holding_) return;
    batched_ = true;
    FlushAfterRound(loop_, shared_from_this());
  }

  // Writes waiting frames, up to a batch per system call, until the queue is empty or the
  // socket is full. Each frame is a two-to-ten-byte header and the shared text; the closing
  // frame follows the last one.
  void Flush() {
    thread_local util::PerThread<std::vector<std::array<std::uint8_t, 10>>> header_scratch(
        conf::kWebSocket.batch_frames);
    thread_local util::PerThread<std::vector<net::const_buffer>> buffer_scratch;
    auto& headers = *header_scratch;
    auto& buffers = *buffer_scratch;
    while (!ended_ && (!queue_.empty() || close_pending_)) {
      std::size_t count = std::min(queue_.size(), conf::kWebSocket.batch_frames);
      bool with_close =
          close_pending_ && count == queue_.size() && count < conf::kWebSocket.batch_frames;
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
      beast::error_code ec;
      std::size_t n = socket_.write_some(buffers, ec);
      if (ec == net::error::would_block) {
        n = 0;
      } else if (ec) {
        return End();
      }
      if (n > 0) {
        last_write_ = Clock::now();
        // Progress: any byte taken restarts the deadline; a closing connection keeps its grace.
        if (!closing_) write_deadline_ = last_write_ + limits_.write_wait;
        stalled_ = false;
      }
      Advance(n, count, with_close);
      if (ended_) return;
      if (n < remaining) return WaitWritable();  // the socket is full
    }
  }

  // Accounts n more bytes written of the batch just sent.
  void Advance(std::size_t n, std::size_t count, bool with_close) {
    std::size_t done = head_sent_ + n;
    std::size_t sent = 0;
    for (; sent < count; ++sent) {
      std::size_t size = queue_[sent].payload->size();
      std::size_t unit = wire::HeaderSize(size) + size;
      if (done < unit) break;
      done -= unit;
      pending_bytes_ -= size;
    }
    queue_.pop_front(sent);
    head_sent_ = done;
    if (with_close && sent == count && done >= close_frame_.size()) OnCloseSent();
  }

  void WaitWritable() {
    waiting_writable_ = true;
    // The deadline counts from the first stuck write, never from one before a quiet spell, and
    // a wake-up that writes nothing does not extend it.
    if (!stalled_ && !closing_) write_deadline_ = Clock::now() + limits_.write_wait;
    stalled_ = true;
    if (!write_timer_armed_) ArmWriteTimer();
    socket_.async_wait(net::socket_base::wait_write,
                       [self = shared_from_this()](beast::error_code ec) {
                         self->waiting_writable_ = false;
                         if (self->ended_) return;
                         if (ec) return self->End();
                         self->Flush();
                       });
  }

  // Drops what waits, says 1008 once the frame on the wire is out, then ends. A peer that
  // never reads is cut off by the write deadline, which also bounds this close.
  void Overflow() {
    util::NewLog().Error(conf::msg::kSendQueueFull,
                         static_cast<std::uint64_t>(limits_.send_budget));
    CloseWith(wire::kPolicyError);
  }

  // Leaves the hub at once, sends the closing frame after the frame partly on the wire (frames
  // must not interleave), then waits a moment for the peer's answer.
  void CloseWith(std::uint16_t code) {
    if (ended_ || closing_) return;
    if (!open_) return End();
    closing_ = true;
    Depart();
    // Going away (the server stops) sends what is queued first; a fault drops it.
    if (code != wire::kGoingAway) DropUnsent();
    close_frame_ = wire::CloseFrame(code);
    close_pending_ = true;
    auto grace = Clock::now() + limits_.close_grace;
    read_deadline_ = std::min(read_deadline_, grace);
    ArmReadTimer();
    write_deadline_ = std::min(write_deadline_, grace);
    if (waiting_writable_) return ArmWriteTimer();
    Schedule();
  }

  void OnCloseSent() {
    close_pending_ = false;
    head_sent_ = 0;
    std::string().swap(close_frame_);
    beast::error_code ec;
    socket_.shutdown(net::socket_base::shutdown_send, ec);
    if (peer_closed_) End();
    // Otherwise the read side ends it on the peer's answer, its end of stream or the grace.
  }

  void DropUnsent() {
    std::size_t keep = head_sent_ > 0 && !queue_.empty() ? 1 : 0;
    for (std::size_t i = keep; i < queue_.size(); ++i) pending_bytes_ -= queue_[i].payload->size();
    queue_.truncate(keep);
  }

  // ---- deadlines and the end ----

  // The read deadline: no message or keep-alive within read_wait ends the connection; a closing
  // connection waits only the grace.
  void ArmReadTimer() {
    read_timer_.expires_at(read_deadline_);
    read_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_) return;
      if (Clock::now() < self->read_deadline_) return self->ArmReadTimer();
      if (!self->closing_)
        util::NewLog().Error(std::string(conf::msg::kReadFailed) + "i/o timeout", "i/o timeout");
      self->End();
    });
  }

  // The write deadline, on its own timer: a write stuck for write_wait ends the connection.
  void ArmWriteTimer() {
    write_timer_armed_ = true;
    write_timer_.expires_at(write_deadline_);  // cancels a wait armed earlier
    write_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec == net::error::operation_aborted) return;  // re-armed, or the connection ended
      self->write_timer_armed_ = false;
      if (ec || self->ended_ || !self->waiting_writable_) return;
      if (Clock::now() < self->write_deadline_) return self->ArmWriteTimer();
      // The peer stopped reading: no closing frame could reach it either.
      if (!self->closing_) util::NewLog().Error(conf::msg::kSendTimeout, "write timeout");
      self->End();
    });
  }

  // Leaves the hub, once: nothing more is delivered to this connection.
  void Depart() {
    if (departed_ || !send_) return;
    departed_ = true;
    services_.hub.Depart(send_);
  }

  // Departure first, then the socket goes; unsent frames are dropped.
  void End() {
    if (ended_) return;
    ended_ = true;
    read_timer_.cancel();
    write_timer_.cancel();
    hold_timer_.cancel();
    Depart();
    beast::error_code ec;
    socket_.shutdown(net::socket_base::shutdown_both, ec);
    socket_.close(ec);
    queue_.truncate(0);
    pending_bytes_ = 0;
    std::string().swap(partial_);
    std::string().swap(message_);
    std::string().swap(close_frame_);
  }

  Services& services_;
  const conf::WebSocketLimits& limits_;
  LoopSocket socket_;
  net::io_context& loop_;
  net::steady_timer read_timer_;
  net::steady_timer write_timer_;
  net::steady_timer hold_timer_;
  std::shared_ptr<Send> send_;
  std::string partial_;        // bytes of an incomplete frame, or read ahead of a paused handler
  std::string message_;        // the fragments of a message so far
  FrameQueue queue_;           // unsent frames, the one partly on the wire first
  std::string close_frame_;    // our closing frame, once closing
  std::size_t head_sent_ = 0;  // bytes of the first frame (or closing frame) already written
  std::size_t pending_bytes_ = 0;  // texts of the queued frames
  Clock::time_point read_deadline_{};
  Clock::time_point write_deadline_ = Clock::time_point::max();
  Clock::time_point last_write_{};
  bool open_ = false;  // handshake written
  bool in_message_ = false;
  bool text_ = false;  // the message being read is text
  bool discarding_ = false;
  bool waiting_writable_ = false;
  bool batched_ = false;  // waits for the end of the loop round
  bool holding_ = false;  // waits for more frames to join the next write
  bool write_timer_armed_ = false;
  bool stalled_ = false;  // the last write took nothing
  bool close_pending_ = false;
  bool closing_ = false;
  bool peer_closed_ = false;
  bool departed_ = false;
  bool ended_ = false;
};

void StartCacheSweep(Services& services, net::io_context& loop) {
  SweepLater(services, std::make_shared<net::steady_timer>(loop));
}

void AcceptConnection(Services& services, LoopSocket socket,
                      http::request<http::empty_body> request, beast::flat_buffer buffer) {
  // Writes are tried at once, and wait for the loop only when the socket is full.
  beast::error_code ec;
  socket.non_blocking(true, ec);
  if (ec) return;  // the peer is already gone
  std::string_view early(static_cast<const char*>(buffer.data().data()), buffer.size());
  std::make_shared<Connection>(services, std::move(socket))->Run(request, early);
}

void CloseAllConnections(Services& services) {
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard lock(services.live_mutex);
    for (Connection* c : services.live) {
      if (auto p = c->weak_from_this().lock()) conns.push_back(std::move(p));
    }
  }
  for (auto& c : conns) c->GoingAway();
}

std::size_t LiveConnections(Services& services) {
  std::lock_guard lock(services.live_mutex);
  return services.live.size();
}

}  // namespace websocket
