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
#include "platform/asio_executors.hpp"
#include "platform/per_thread.hpp"
#include "platform/readable_socket.hpp"
#include "util/diag.hpp"
#include "util/log.hpp"
#include "util/metrics.hpp"
#include "util/user_agent.hpp"
#include "websocket/frame.hpp"
#include "websocket/frame_reader.hpp"
#include "websocket/handshake.hpp"
#include "websocket/route_table.hpp"
#include "websocket/send.hpp"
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

using platform::LoopSocket;

// Every connection of a loop reads into the loop's one buffer and handles what arrived before
// the next read, so an idle connection holds no read buffer at all.
char* LoopReadBuffer() {
  thread_local platform::PerThread<std::unique_ptr<char[]>> buffer(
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

// One WebSocket connection, on one loop for life: its lifetime, its read deadline and the
// dispatch of its messages. The frame reader makes messages of what arrives, and its Send
// writes what leaves. Reads land in the loop's shared buffer and the frames of one loop round
// leave in one write, so a stroke costs one read and at most one write per receiver. Reads,
// memory-only handlers and writes run on the loop in order; handlers that block run on the
// blocking pool, and the next message is read only once they returned.
class Connection : public FrameReader::Handler,
                   public Send::Link,
                   public std::enable_shared_from_this<Connection> {
 public:
  Connection(Services& services, LoopSocket socket, std::shared_ptr<void> ticket)
      : ticket_(std::move(ticket)),
        services_(services),
        limits_(services.limits),
        socket_(std::move(socket)),
        loop_(static_cast<net::io_context&>(socket_.get_executor().context())),
        read_timer_(loop_),
        reader_(limits_.max_message),
        send_(std::make_shared<Send>(&loop_, limits_, *this)) {}

  ~Connection() override {
    send_->Stop();
    std::lock_guard lock(services_.live_mutex);
    services_.live.erase(this);
  }

  // Answers the upgrade request; `early` holds bytes the peer sent after it.
  void Run(const http::request<http::empty_body>& req, std::string_view early) {
    auto answer = std::make_shared<HandshakeAnswer>(AnswerHandshake(req));
    if (answer->accepted) {
      member_ = true;
      beast::error_code ec;
      auto peer = socket_.remote_endpoint(ec);
      if (!ec) send_->peer = peer.address();
      send_->device = util::DeviceName(req[http::field::user_agent]);
      std::lock_guard lock(services_.live_mutex);
      services_.live.insert(this);
    } else {
      util::Diag(answer->reason);
    }
    reader_.Hold(early);
    net::async_write(socket_, net::buffer(answer->bytes),
                     [self = shared_from_this(), answer](beast::error_code ec, std::size_t) {
                       if (ec || !answer->accepted || self->ended_) return self->End();
                       self->open_ = true;
                       self->send_->Open();
                       self->read_deadline_ = Clock::now() + self->limits_.read_wait;
                       self->ArmReadTimer();
                       self->Resume();
                     });
  }

  void GoingAway() {
    net::post(loop_, [self = shared_from_this()] {
      self->CountClose(util::metrics::Count::kClosedGoingAway);
      self->CloseWith(wire::kGoingAway);
    });
  }

 private:
  // ---- reading ----

  // Handles what is already buffered, then reads on.
  void Resume() {
    Send::Batch batch;
    if (!reader_.Resume(*this)) return;
    ReadAvailable();
  }

  // Reads what has arrived and handles it, until the socket is drained or a handler holds
  // reading back. What the handlers queue leaves at the end, in one write per receiver.
  void ReadAvailable() {
    Send::Batch batch;
    for (int turn = 0; turn < limits_.reads_per_turn; ++turn) {
      char* buffer = LoopReadBuffer();
      beast::error_code ec;
      std::size_t n = socket_.read_some(net::buffer(buffer, limits_.read_buffer), ec);
      if (ec == net::error::would_block) return WaitReadable();
      if (ec) return ReadFailed(ec.message());
      if (!reader_.Feed(buffer, n, *this)) return;
      // Drained, so the next arrival wakes the wait.
      if (n < limits_.read_buffer) return WaitReadable();
    }
    // A peer with more to send yields the loop to the others first.
    net::post(loop_, [self = shared_from_this()] {
      if (!self->ended_) self->ReadAvailable();
    });
  }

  void WaitReadable() {
    socket_.AwaitReadable([self = shared_from_this()](beast::error_code ec) {
      if (self->ended_) return;
      if (ec) return self->ReadFailed(ec.message());
      self->ReadAvailable();
    });
  }

  // Keeps the connection alive, and is answered as RFC 6455 requires.
  void OnPing(std::string_view payload) override {
    if (closing_) return;
    read_deadline_ = Clock::now() + limits_.read_wait;
    send_->Enqueue(std::make_shared<const std::string>(payload), wire::kPong);
  }

  void OnClose(std::string_view payload) override {
    if (closing_) return End();  // the answer to our closing frame
    if (payload.size() == 1) return OnFault(wire::kProtocolError);
    CountClose(util::metrics::Count::kClosedByClient);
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

  // A broken frame: logged, answered with its close code; the reader drops what follows.
  void OnFault(wire::CloseCode code) override {
    CountClose(util::metrics::Count::kClosedFault);
    LogReadError(ErrorText(code));
    CloseWith(code);
  }

  // False when reading must pause: the handler runs elsewhere, or the connection ended.
  bool OnMessage(std::string_view text) override {
    if (closing_) return true;
    DecodedFrame frame;
    try {
      frame = DecodeFrame(text, conf::FramesEncrypted());
    } catch (...) {
      exception::Recover(std::current_exception());
      End();
      return false;
    }
    switch (frame.kind) {
      case DecodedFrame::Kind::kKeepAlive: {
        static const std::size_t ping = util::metrics::ClassSlot("ping");
        util::metrics::MessageIn(ping);
        util::metrics::ClassScope scope(ping);
        read_deadline_ = Clock::now() + limits_.read_wait;
        send_->Enqueue(KeepAliveAnswer());
        return true;
      }
      case DecodedFrame::Kind::kReject:
        util::metrics::MessageIn(0);
        send_->Enqueue(RejectAnswer());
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
    util::metrics::MessageIn(entry ? entry->class_slot : 0);
    if (LaneOf(entry) == Lane::kInline) {
      if (Handle(entry, key, frame)) return true;
      End();
      return false;
    }
    net::post(platform::BlockingPool(), [self = shared_from_this(), entry, key = std::move(key),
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
                  util::Route{frame.cls, frame.type}};
      util::metrics::ClassScope scope(entry ? entry->class_slot : 0);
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
    if (!closing_) CountClose(util::metrics::Count::kClosedByClient);  // the peer hung up
    LogReadError(text);  // a peer that drops the line after our closing frame is no error
    End();
  }

  // ---- the socket, as the Send reaches it ----

  std::size_t WriteSome(const std::vector<net::const_buffer>& buffers,
                        beast::error_code& ec) override {
    return socket_.write_some(buffers, ec);
  }

  void AwaitWritable(std::function<void(beast::error_code)> then) override {
    socket_.async_wait(
        net::socket_base::wait_write,
        [self = shared_from_this(), then = std::move(then)](beast::error_code ec) { then(ec); });
  }

  void WriteFailed() override {
    CountClose(send_->TimedOut() ? util::metrics::Count::kClosedWriteDeadline
                                 : util::metrics::Count::kClosedByClient);
    End();
  }
  void Overflowed() override {
    CountClose(util::metrics::Count::kClosedByteBudget);
    CloseWith(wire::kPolicyError);
  }

  void CloseSent() override {
    beast::error_code ec;
    socket_.shutdown(net::socket_base::shutdown_send, ec);
    if (peer_closed_) End();
    // Otherwise the read side ends it on the peer's answer, its end of stream or the grace.
  }

  // ---- closing, the read deadline and the end ----

  // Leaves the hub at once and has the Send write the closing frame, then waits a moment for
  // the peer's answer.
  void CloseWith(std::uint16_t code) {
    if (ended_ || closing_) return;
    if (!open_) return End();
    closing_ = true;
    Depart();
    reader_.DropMessages();
    auto grace = Clock::now() + limits_.close_grace;
    read_deadline_ = std::min(read_deadline_, grace);
    ArmReadTimer();
    send_->Close(code, grace);
  }

  // No message or keep-alive within read_wait ends the connection; a closing connection waits
  // only the grace.
  void ArmReadTimer() {
    read_timer_.expires_at(read_deadline_);
    read_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_) return;
      if (Clock::now() < self->read_deadline_) return self->ArmReadTimer();
      if (!self->closing_) {
        self->CountClose(util::metrics::Count::kClosedReadDeadline);
        util::NewLog().Error(std::string(conf::msg::kReadFailed) + "i/o timeout", "i/o timeout");
      }
      self->End();
    });
  }

  // Each opened connection ends for one reason, counted once.
  void CountClose(util::metrics::Count why) {
    if (close_counted_ || !open_) return;
    close_counted_ = true;
    util::metrics::Add(why);
  }

  // Leaves the hub, once: nothing more is delivered to this connection.
  void Depart() {
    if (departed_ || !member_) return;
    departed_ = true;
    services_.hub.Depart(send_);
  }

  // Departure first, then the socket goes; unsent frames are dropped.
  void End() {
    if (ended_) return;
    ended_ = true;
    read_timer_.cancel();
    send_->Stop();
    Depart();
    beast::error_code ec;
    socket_.shutdown(net::socket_base::shutdown_both, ec);
    socket_.close(ec);
    reader_.Clear();
  }

  std::shared_ptr<void> ticket_;
  Services& services_;
  const conf::WebSocketLimits& limits_;
  platform::ReadableSocket socket_;
  net::io_context& loop_;
  net::steady_timer read_timer_;
  FrameReader reader_;
  std::shared_ptr<Send> send_;
  Clock::time_point read_deadline_{};
  bool member_ = false;  // the handshake was accepted
  bool open_ = false;    // and its answer written
  bool closing_ = false;
  bool peer_closed_ = false;
  bool departed_ = false;
  bool ended_ = false;
  bool close_counted_ = false;
};

void StartCacheSweep(Services& services, net::io_context& loop) {
  SweepLater(services, std::make_shared<net::steady_timer>(loop));
}

void AcceptConnection(Services& services, LoopSocket socket,
                      http::request<http::empty_body> request, beast::flat_buffer buffer,
                      std::shared_ptr<void> ticket) {
  // Writes are tried at once, and wait for the loop only when the socket is full.
  beast::error_code ec;
  socket.non_blocking(true, ec);
  if (ec) return;  // the peer is already gone
  std::string_view early(static_cast<const char*>(buffer.data().data()), buffer.size());
  std::make_shared<Connection>(services, std::move(socket), std::move(ticket))->Run(request, early);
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
