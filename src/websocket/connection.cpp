#include "websocket/connection.hpp"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

#include "conf/settings.hpp"
#include "exception/recovery.hpp"
#include "util/asio_executors.hpp"
#include "util/diag.hpp"
#include "util/log.hpp"
#include "websocket/frame.hpp"
#include "websocket/frame_queue.hpp"
#include "websocket/route_table.hpp"

namespace websocket {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ws = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

// The two fixed answers, encoded once: the key and the encryption switch never change after
// start-up.
const Frame& KeepAliveAnswer() {
  static const Frame frame = EncodeFrame("pong");
  return frame;
}
const Frame& RejectAnswer() {
  static const Frame frame = EncodeFrame(kBadParams);
  return frame;
}

using LoopExecutor = net::io_context::executor_type;
using LoopSocket = net::basic_stream_socket<net::ip::tcp, LoopExecutor>;
using Stream = beast::basic_stream<net::ip::tcp, LoopExecutor>;

// Sockets are always opened on a loop's io_context (see the listener).
net::io_context& LoopOf(const net::any_io_executor& executor) {
  return static_cast<net::io_context&>(
      net::query(executor, net::execution::context_as<net::execution_context&>));
}

// The same socket with the loop's concrete executor: no type-erased executor on the hot path.
// Empty when the peer is already gone.
std::optional<LoopSocket> OnLoop(net::ip::tcp::socket& socket) {
  net::io_context& loop = LoopOf(socket.get_executor());
  beast::error_code ec;
  auto protocol = socket.local_endpoint(ec).protocol();
  if (ec) return std::nullopt;
  auto handle = socket.release(ec);
  if (ec) return std::nullopt;
  return LoopSocket(loop, protocol, handle);
}

// Frames per gathered write: two buffers each, and asio passes at most 64 buffers to one
// system call.
constexpr std::size_t kBatchFrames = 32;

// How long a closing connection waits for the frames on the wire and the closing handshake.
constexpr std::chrono::seconds kCloseGrace{5};

// The header of an unmasked, final text frame of `size` bytes; returns its length.
std::size_t EncodeTextHeader(std::size_t size, std::array<std::uint8_t, 10>& out) {
  out[0] = 0x81;
  if (size < 126) {
    out[1] = static_cast<std::uint8_t>(size);
    return 2;
  }
  if (size <= 0xFFFF) {
    out[1] = 126;
    out[2] = static_cast<std::uint8_t>(size >> 8);
    out[3] = static_cast<std::uint8_t>(size);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<std::uint8_t>(size >> (8 * (7 - i)));
  return 10;
}

void SweepLater(Services& services, std::shared_ptr<net::steady_timer> timer) {
  timer->expires_after(Cache::kSweepInterval);
  timer->async_wait([&services, timer](boost::system::error_code ec) {
    if (ec) return;
    services.cache.Sweep();
    SweepLater(services, timer);
  });
}

}  // namespace

// One WebSocket connection, on one loop for life: reads, memory-only handlers and writes run
// there in order. Handlers that block run on the blocking pool, and the next message is read
// only once they returned.
class Connection : public Outbox, public std::enable_shared_from_this<Connection> {
 public:
  Connection(Services& services, LoopSocket socket)
      : services_(services),
        limits_(services.limits),
        ws_(std::move(socket)),
        loop_(static_cast<net::io_context&>(ws_.get_executor().context())),
        read_timer_(loop_),
        write_timer_(loop_) {}

  ~Connection() override {
    std::lock_guard lock(services_.live_mutex);
    services_.live.erase(this);
  }

  void Run(http::request<http::empty_body> req, beast::flat_buffer buffer) {
    send_ = std::make_shared<Send>(weak_from_this(), &loop_);
    {
      std::lock_guard lock(services_.live_mutex);
      services_.live.insert(this);
    }
    buffer_ = std::move(buffer);
    ws_.set_option(ws::stream_base::decorator(
        [](ws::response_type& res) { res.set(http::field::server, "contract"); }));
    ws_.read_message_max(limits_.max_message);
    ws_.control_callback([this](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::ping) read_deadline_ = Clock::now() + limits_.read_wait;
    });
    auto request = std::make_shared<http::request<http::empty_body>>(std::move(req));
    ws_.async_accept(*request, [self = shared_from_this(), request](beast::error_code ec) {
      if (ec) {
        util::Diag(ec.message());
        return;
      }
      self->read_deadline_ = Clock::now() + self->limits_.read_wait;
      self->buffer_.shrink_to_fit();  // the handshake's buffer is not kept
      self->ArmReadTimer();
      self->Read();
    });
  }

  // Any thread. On the connection's own loop the frame is queued at once; from elsewhere it is
  // handed to the loop.
  void Deliver(const Frame& frame) override {
    if (loop_.get_executor().running_in_this_thread()) return Enqueue(frame);
    net::post(loop_, [self = shared_from_this(), frame] { self->Enqueue(frame); });
  }

  void GoingAway() {
    net::post(loop_, [self = shared_from_this()] {
      if (self->ended_ || self->closing_) return;
      self->CloseWith(ws::close_code::going_away);
    });
  }

 private:
  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      bool quiet_close = ec == ws::error::closed && ws_.reason().code != ws::close_code::normal &&
                         ws_.reason().code != ws::close_code::going_away &&
                         ws_.reason().code != 1006;
      if (!quiet_close && !ended_)
        util::NewLog().Error("读取消息异常:" + ec.message(), ec.message());
      return End();
    }
    std::string_view text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    DecodedFrame frame;
    try {
      frame = DecodeFrame(text, conf::FramesEncrypted());
    } catch (...) {
      exception::Recover(std::current_exception());
      return End();
    }
    // An idle connection keeps no read buffer: the next message allocates a fresh one.
    buffer_.consume(buffer_.size());
    buffer_.shrink_to_fit();
    switch (frame.kind) {
      case DecodedFrame::Kind::kKeepAlive:
        read_deadline_ = Clock::now() + limits_.read_wait;
        Enqueue(KeepAliveAnswer());
        return Read();
      case DecodedFrame::Kind::kReject:
        Enqueue(RejectAnswer());
        return Read();
      case DecodedFrame::Kind::kFault:
        exception::Recover(std::make_exception_ptr(std::runtime_error(frame.fault)));
        return End();
      case DecodedFrame::Kind::kRequest:
        break;
    }
    std::string key = frame.RouteKey();
    const RouteTable::Entry* entry = services_.routes.Find(key);
    if (LaneOf(entry) == Lane::kInline) {
      if (!Handle(entry, key, frame)) return End();
      return Read();
    }
    net::post(util::BlockingPool(), [self = shared_from_this(), entry, key = std::move(key),
                                     frame = std::make_shared<DecodedFrame>(std::move(frame))] {
      bool keep_going = self->Handle(entry, key, *frame);
      // Queued behind every reply the handler handed to the loop.
      net::post(self->loop_, [self, keep_going] {
        if (self->ended_) return;
        if (!keep_going) return self->End();
        self->Read();
      });
    });
  }

  // Runs the request's handler; returns false when the connection must end.
  bool Handle(const RouteTable::Entry* entry, const std::string& key, const DecodedFrame& frame) {
    try {
      Context ctx{send_, services_.hub, services_.cache, Route{frame.cls, frame.type}};
      if (auto pc = frame.cls.find("Pc"); pc != std::string::npos && pc > 0) {
        util::NewLog().Info("websocket接口访问:/" + frame.cls + "/" + frame.type,
                            frame.request->Source());
      }
      Dispatch(entry, ctx, key, *frame.request);
      return true;
    } catch (...) {
      exception::Recover(std::current_exception());
      return false;
    }
  }

  // On the loop. Over the byte budget of unsent frames the peer cannot keep up: close 1008.
  void Enqueue(const Frame& frame) {
    if (ended_ || closing_) return;
    if (pending_bytes_ + frame->size() > limits_.send_budget) return Overflow();
    pending_bytes_ += frame->size();
    queue_.push_back(frame);
    if (writing_ || flush_posted_) return;
    // Flushed after the handlers already due on this loop, so the frames they queue for this
    // connection leave together.
    flush_posted_ = true;
    net::post(loop_, [self = shared_from_this()] {
      self->flush_posted_ = false;
      self->Flush();
    });
  }

  // Writes every waiting frame (up to a batch) in one gathered write. Server frames are
  // unmasked and unfragmented, so each is a two-to-ten-byte header and the shared text. The
  // WebSocket layer itself writes only the closing handshake and its control replies.
  void Flush() {
    if (writing_ || ended_ || queue_.empty()) return;
    std::size_t count = std::min(queue_.size(), kBatchFrames);
    headers_.resize(count);
    buffers_.clear();
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& text = *queue_[i];
      buffers_.push_back(
          net::buffer(headers_[i].data(), EncodeTextHeader(text.size(), headers_[i])));
      buffers_.push_back(net::buffer(text));
    }
    writing_ = true;
    batch_ = count;
    write_deadline_ = Clock::now() + limits_.write_wait;
    if (!write_timer_armed_) ArmWriteTimer();
    net::async_write(
        beast::get_lowest_layer(ws_), buffers_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->OnWritten(ec); });
  }

  void OnWritten(beast::error_code ec) {
    for (std::size_t i = 0; i < batch_; ++i) pending_bytes_ -= queue_[i]->size();
    queue_.pop_front(batch_);
    batch_ = 0;
    writing_ = false;
    if (ec) return End();
    if (queue_.empty() && headers_.capacity() > 4) {  // a burst's batch memory is not kept
      std::vector<std::array<std::uint8_t, 10>>().swap(headers_);
      std::vector<net::const_buffer>().swap(buffers_);
    }
    if (close_after_write_) return SendClose(*close_after_write_);
    if (!closing_) Flush();
  }

  // Drops what waits, says 1008 once the frames on the wire are out, then ends. A peer that
  // never reads is cut off by the write deadline, which also bounds this close.
  void Overflow() {
    util::NewLog().Error("发送队列已满,关闭连接", static_cast<std::uint64_t>(limits_.send_budget));
    CloseWith(ws::close_code::policy_error);
  }

  // The closing handshake waits for the batch on the wire, since the two must not interleave,
  // but only for a moment: a peer that does not read gets no closing frame.
  void CloseWith(ws::close_code code) {
    closing_ = true;
    DropUnsent();
    beast::get_lowest_layer(ws_).expires_after(kCloseGrace);
    if (!writing_) return SendClose(code);
    close_after_write_ = code;
    write_deadline_ = std::min(write_deadline_, Clock::now() + kCloseGrace);
    ArmWriteTimer();
  }

  void SendClose(ws::close_code code) {
    close_after_write_.reset();
    ws_.async_close(code, [self = shared_from_this(), code](beast::error_code) {
      // Going away waits for the peer's answer on the read side; a policy close ends now.
      if (code == ws::close_code::policy_error) self->End();
    });
  }

  void DropUnsent() {
    std::size_t keep = writing_ ? batch_ : 0;
    for (std::size_t i = keep; i < queue_.size(); ++i) pending_bytes_ -= queue_[i]->size();
    queue_.truncate(keep);
  }

  // The read deadline: no message or keep-alive within read_wait ends the connection.
  void ArmReadTimer() {
    read_timer_.expires_at(read_deadline_);
    read_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_) return;
      if (Clock::now() >= self->read_deadline_) {
        util::NewLog().Error("读取消息异常:i/o timeout", "i/o timeout");
        return self->End();
      }
      self->ArmReadTimer();
    });
  }

  // The write deadline, on its own timer: a write stuck for write_wait ends the connection.
  void ArmWriteTimer() {
    write_timer_armed_ = true;
    write_timer_.expires_at(write_deadline_);  // cancels a wait armed earlier
    write_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec == net::error::operation_aborted) return;  // re-armed, or the connection ended
      self->write_timer_armed_ = false;
      if (ec || self->ended_ || !self->writing_) return;
      if (Clock::now() < self->write_deadline_) return self->ArmWriteTimer();
      // The peer stopped reading: no closing frame could reach it either.
      if (!self->closing_) util::NewLog().Error("发送超时,关闭连接", "write timeout");
      self->End();
    });
  }

  // Departure: leave the hub first, then drop the socket.
  void End() {
    if (ended_) return;
    ended_ = true;
    read_timer_.cancel();
    write_timer_.cancel();
    services_.hub.Depart(send_);
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    // Frames not yet on the wire are dropped; the one being written finishes on its own.
    DropUnsent();
  }

  Services& services_;
  const conf::WebSocketLimits& limits_;
  ws::stream<Stream> ws_;
  net::io_context& loop_;
  beast::flat_buffer buffer_;
  net::steady_timer read_timer_;
  net::steady_timer write_timer_;
  std::shared_ptr<Send> send_;
  FrameQueue queue_;
  std::vector<std::array<std::uint8_t, 10>> headers_;  // of the batch on the wire
  std::vector<net::const_buffer> buffers_;
  std::size_t batch_ = 0;  // frames at the front of queue_ being written
  std::optional<ws::close_code> close_after_write_;
  std::size_t pending_bytes_ = 0;  // queued and not yet written, the frame on the wire included
  Clock::time_point read_deadline_{};
  Clock::time_point write_deadline_{};
  bool writing_ = false;
  bool flush_posted_ = false;
  bool write_timer_armed_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

void StartCacheSweep(Services& services, net::io_context& loop) {
  SweepLater(services, std::make_shared<net::steady_timer>(loop));
}

void AcceptConnection(Services& services, net::ip::tcp::socket socket,
                      http::request<http::empty_body> request, beast::flat_buffer buffer) {
  auto on_loop = OnLoop(socket);
  if (!on_loop) return;
  std::make_shared<Connection>(services, std::move(*on_loop))
      ->Run(std::move(request), std::move(buffer));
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

}  // namespace websocket
