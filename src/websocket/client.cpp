/*
 * Carries each websocket connection from handshake to departure. A connection decodes one message
 * at a time and answers it directly or passes it to its route's handler, on the strand or on a
 * worker, before it reads again. Output from other threads is posted to the strand, queued and
 * written frame by frame, so the queue and the state flags need no lock. Pending operations hold a
 * shared pointer that keeps the connection alive. InitServices has to run before the first
 * connection is accepted, because the shared services are used without a null check.
 */
#include "websocket/client.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <unordered_set>

#include "conf/limits.hpp"
#include "conf/settings.hpp"
#include "exception/recovery.hpp"
#include "util/asio_executors.hpp"
#include "util/diag.hpp"
#include "util/log.hpp"
#include "websocket/comm.hpp"
#include "websocket/frame.hpp"

namespace websocket {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ws = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

Services* g_services = nullptr;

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

class Conn;
// The set holds raw pointers, entered in Run and removed by the destructor. A connection whose
// last owner is gone can still be listed while its destructor waits for this mutex.
std::mutex g_live_mutex;
std::unordered_set<Conn*> g_live;

void SweepLater(const std::shared_ptr<net::steady_timer>& timer) {
  timer->expires_after(Cache::kSweepInterval);
  // The handler owns the timer, so it lives as long as it is armed again; a cancelled wait ends
  // the chain.
  timer->async_wait([timer](boost::system::error_code ec) {
    if (ec) return;
    g_services->cache.Sweep();
    SweepLater(timer);
  });
}

class Conn : public Outbox, public std::enable_shared_from_this<Conn> {
 public:
  // Both timers share the stream's executor, so their handlers never run at the same time as the
  // read and write handlers on that strand.
  Conn(net::ip::tcp::socket socket)
      : ws_(std::move(socket)), timer_(ws_.get_executor()), write_timer_(ws_.get_executor()) {}

  ~Conn() override {
    std::lock_guard lock(g_live_mutex);
    g_live.erase(this);
  }

  void Run(http::request<http::empty_body> req, beast::flat_buffer buffer) {
    // The sender gets a weak pointer, so holding it does not keep the connection alive. This
    // cannot move to the constructor, where no shared pointer owns the object yet.
    send_ = std::make_shared<Send>(weak_from_this());
    {
      std::lock_guard lock(g_live_mutex);
      g_live.insert(this);
    }
    buffer_ = std::move(buffer);
    ws_.set_option(ws::stream_base::decorator(
        [](ws::response_type& res) { res.set(http::field::server, "contract"); }));
    ws_.read_message_max(limits_.max_message);
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(1024);
    // The callback is stored in ws_, a member of this object, so the raw pointer stays valid; a
    // shared pointer here would be a cycle that is never freed.
    ws_.control_callback([this](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::ping) read_deadline_ = Clock::now() + limits_.read_wait;
    });
    auto request = std::make_shared<http::request<http::empty_body>>(std::move(req));
    ws_.async_accept(*request, [self = shared_from_this(), request](beast::error_code ec) {
      // No timer or read has started yet, so once this handler is gone nothing keeps the
      // connection.
      if (ec) {
        util::Diag(ec.message());
        return;
      }
      self->read_deadline_ = Clock::now() + self->limits_.read_wait;
      self->ArmTimer();
      self->Read();
    });
  }

  // Any thread: queue one frame. Over the byte budget of unsent frames the peer cannot keep
  // up, and the connection is closed with 1008.
  void Deliver(const Frame& frame) override {
    std::size_t size = frame->size();
    // The addition comes before the check so that senders on several threads see each other's
    // bytes. With a budget of 100 and 80 unsent, a frame of 30 makes 110, is taken back to 80 and
    // triggers the close.
    if (pending_bytes_.fetch_add(size) + size > limits_.send_budget) {
      pending_bytes_.fetch_sub(size);
      // Posted rather than called, because the flags and the queue belong to the strand.
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->Overflow(); });
      return;
    }
    net::post(ws_.get_executor(), [self = shared_from_this(), frame] { self->Enqueue(frame); });
  }

  void GoingAway() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->ended_ || self->closing_) return;
      self->closing_ = true;
      // Nothing is left to do in this handler: the read loop meets the close as an error and calls
      // End.
      self->ws_.async_close(ws::close_code::going_away, [self](beast::error_code) {});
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
      // A close with code 1000 or 1001 is logged like any other read error. Another code, such as
      // 1002, ends the connection without a log entry.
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
    // The buffer is released only after decoding, because text points into it.
    buffer_.consume(buffer_.size());
    // Without this, one large message would leave its memory with the connection until it ends.
    if (buffer_.capacity() > limits_.max_message * 2) buffer_.shrink_to_fit();
    switch (frame.kind) {
      case DecodedFrame::Kind::kKeepAlive:
        // Of the decoded frames, only the keep-alive moves the read deadline.
        read_deadline_ = Clock::now() + limits_.read_wait;
        Enqueue(KeepAliveAnswer(), true);
        return Read();
      case DecodedFrame::Kind::kReject:
        Enqueue(RejectAnswer(), true);
        return Read();
      case DecodedFrame::Kind::kFault:
        exception::Recover(std::make_exception_ptr(std::runtime_error(frame.fault)));
        return End();
      case DecodedFrame::Kind::kRequest:
        break;
    }
    // One message at a time: the next read starts only once this handler has returned.
    if (g_services->routes->LaneOf(frame.RouteKey()) == Lane::kInline) {
      if (!Handle(frame)) return End();
      return Read();
    }
    // The handler runs off the strand here, so its result is posted back before End or Read touch
    // the connection's state.
    net::post(util::WorkerPool(), [self = shared_from_this(),
                                   frame = std::make_shared<DecodedFrame>(std::move(frame))] {
      bool keep_going = self->Handle(*frame);
      net::post(self->ws_.get_executor(), [self, keep_going] {
        // A timeout or a failed write may have ended the connection while the handler was running.
        if (self->ended_) return;
        if (!keep_going) return self->End();
        self->Read();
      });
    });
  }

  // Runs the request's handler; returns false when the connection must end.
  bool Handle(const DecodedFrame& frame) {
    try {
      Context ctx{send_, g_services->rooms, g_services->cache, Route{frame.cls, frame.type}};
      // Logged only when the first "Pc" stands after the start of the class: "RoomPc" is, "PcRoom"
      // is not.
      if (auto pc = frame.cls.find("Pc"); pc != std::string::npos && pc > 0) {
        util::NewLog().Info("websocket接口访问:/" + frame.cls + "/" + frame.type,
                            frame.request->Source());
      }
      Dispatch(*g_services->routes, ctx, frame.RouteKey(), *frame.request);
      return true;
    } catch (...) {
      // What a handler throws goes to Recover, and the false result makes the caller end this
      // connection.
      exception::Recover(std::current_exception());
      return false;
    }
  }

  // On the connection's strand. `charge` is true for frames that did not come through Deliver.
  void Enqueue(const Frame& frame, bool charge = false) {
    // Such frames are counted but not held against the budget, so a fixed answer does not trigger
    // the overflow close.
    if (charge) pending_bytes_.fetch_add(frame->size());
    // A frame posted earlier can arrive after the close began; its bytes are given back so that
    // the total matches the queue.
    if (ended_ || closing_) {
      pending_bytes_.fetch_sub(frame->size());
      return;
    }
    queue_.push_back(frame);
    // Beast allows one write at a time. If one is running, its completion handler goes on with the
    // queue.
    if (!writing_) Write();
  }

  void Write() {
    writing_ = true;
    write_deadline_ = Clock::now() + limits_.write_wait;
    // Each frame gets a new deadline, but an armed timer is left alone, as it compares with the
    // current deadline when it fires.
    if (!write_timer_armed_) ArmWriteTimer();
    ws_.text(true);
    // The frame stays at the front until the write completes, because the operation reads from its
    // bytes.
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->pending_bytes_.fetch_sub(self->queue_.front()->size());
                      self->queue_.pop_front();
                      self->writing_ = false;
                      if (ec) return self->End();
                      if (!self->queue_.empty() && !self->ended_) self->Write();
                    });
  }

  // Drops what waits, says 1008 once the frame on the wire is out, then ends. A peer that
  // never reads is cut off by the write deadline, which also bounds this close.
  void Overflow() {
    if (ended_ || closing_) return;
    util::NewLog().Error("发送队列已满,关闭连接", static_cast<std::uint64_t>(limits_.send_budget));
    PolicyClose();
  }

  void PolicyClose() {
    // Set first, so that Enqueue takes no more frames while the close is under way.
    closing_ = true;
    DropUnsent();
    // The closing handshake gets five seconds; End runs whether it succeeds or not.
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
    ws_.async_close(ws::close_code::policy_error,
                    [self = shared_from_this()](beast::error_code) { self->End(); });
  }

  void DropUnsent() {
    // The front frame of a running write is left, and its completion handler gives back its bytes.
    // With three frames queued during a write, the last two are dropped here.
    std::size_t keep = writing_ ? 1 : 0;
    for (std::size_t i = keep; i < queue_.size(); ++i) pending_bytes_.fetch_sub(queue_[i]->size());
    queue_.resize(keep);
  }

  // The read deadline: no message or keep-alive within read_wait ends the connection.
  void ArmTimer() {
    timer_.expires_at(read_deadline_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_) return;
      // The deadline may have moved while the timer was waiting; it is then armed for the new
      // time. That spares resetting it at each ping.
      if (Clock::now() >= self->read_deadline_) {
        util::NewLog().Error("读取消息异常:i/o timeout", "i/o timeout");
        return self->End();
      }
      self->ArmTimer();
    });
  }

  // The write deadline, on its own timer: a write stuck for write_wait closes with 1008.
  void ArmWriteTimer() {
    write_timer_armed_ = true;
    write_timer_.expires_at(write_deadline_);
    write_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->write_timer_armed_ = false;
      // With no write running there is nothing to watch; the next Write arms the timer again.
      if (ec || self->ended_ || !self->writing_) return;
      if (Clock::now() < self->write_deadline_) return self->ArmWriteTimer();
      util::NewLog().Error("发送超时,关闭连接", "write timeout");
      // If a close is already under way, it is stuck behind the same write, so the socket is cut
      // instead.
      if (self->closing_) return self->End();
      self->PolicyClose();
    });
  }

  // Departure: leave the hub first, then drop the socket.
  void End() {
    // Several paths can lead here for one connection, such as a timeout followed by the failing
    // read; only the first does the work.
    if (ended_) return;
    ended_ = true;
    timer_.cancel();
    write_timer_.cancel();
    g_services->rooms.Depart(send_);
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    // Closing the socket makes a pending read or write complete with an error; their handlers then
    // find ended_ set.
    beast::get_lowest_layer(ws_).socket().close(ec);
    // Frames not yet on the wire are dropped; the one being written finishes on its own.
    DropUnsent();
  }

  ws::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  const conf::WebSocketLimits& limits_ = conf::kWebSocket;
  net::steady_timer timer_;
  net::steady_timer write_timer_;
  // Rooms and handlers see the connection through this object, and Depart gets the same one, so it
  // must not be replaced after Run.
  std::shared_ptr<Send> send_;
  std::deque<Frame> queue_;
  std::atomic<std::size_t> pending_bytes_{0};  // queued and not yet written, this frame included
  Clock::time_point read_deadline_{};
  Clock::time_point write_deadline_{};
  // True from the start of a write until its handler runs; meanwhile the front of queue_ belongs
  // to that write.
  bool writing_ = false;
  bool write_timer_armed_ = false;
  // A close has begun and no frame is accepted any more; ended_ comes later, once the connection
  // has left the rooms.
  bool closing_ = false;
  bool ended_ = false;
};

}  // namespace

void InitServices(const RouteTable& routes) {
  if (!g_services) g_services = new Services();  // lives for the whole process
  // Only the address is kept, so the table must outlive every connection.
  g_services->routes = &routes;
  auto timer = std::make_shared<net::steady_timer>(util::IoContext());
  SweepLater(timer);
}

Services& Shared() {
  return *g_services;
}

void AcceptConnection(net::ip::tcp::socket socket, http::request<http::empty_body> request,
                      beast::flat_buffer buffer) {
  // The socket already runs on a strand of its own (see the listener).
  std::make_shared<Conn>(std::move(socket))->Run(std::move(request), std::move(buffer));
}

void CloseAllConnections() {
  // The shared pointers are held past the lock on purpose: if the last one were released under it,
  // the destructor would wait for the mutex this thread already holds.
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(g_live_mutex);
    for (Conn* c : g_live) {
      // The lock on the weak pointer fails for a connection already being destroyed, which is then
      // skipped.
      if (auto p = c->weak_from_this().lock()) conns.push_back(std::move(p));
    }
  }
  for (auto& c : conns) c->GoingAway();
}

}  // namespace websocket
