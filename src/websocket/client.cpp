#include "websocket/client.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <mutex>
#include <unordered_set>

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
std::mutex g_live_mutex;
std::unordered_set<Conn*> g_live;

void SweepLater(const std::shared_ptr<net::steady_timer>& timer) {
  timer->expires_after(Cache::kSweepInterval);
  timer->async_wait([timer](boost::system::error_code ec) {
    if (ec) return;
    g_services->cache.Sweep();
    SweepLater(timer);
  });
}

class Conn : public Outbox, public std::enable_shared_from_this<Conn> {
 public:
  Conn(net::ip::tcp::socket socket) : ws_(std::move(socket)), timer_(ws_.get_executor()) {}

  ~Conn() override {
    std::lock_guard lock(g_live_mutex);
    g_live.erase(this);
  }

  void Run(http::request<http::empty_body> req, beast::flat_buffer buffer) {
    send_ = std::make_shared<Send>(weak_from_this());
    {
      std::lock_guard lock(g_live_mutex);
      g_live.insert(this);
    }
    buffer_ = std::move(buffer);
    ws_.set_option(ws::stream_base::decorator(
        [](ws::response_type& res) { res.set(http::field::server, "contract"); }));
    ws_.read_message_max(maxMessageSize);
    ws_.auto_fragment(false);
    ws_.write_buffer_bytes(1024);
    ws_.control_callback([this](ws::frame_type kind, beast::string_view) {
      if (kind == ws::frame_type::ping) read_deadline_ = Clock::now() + pongWait;
    });
    auto request = std::make_shared<http::request<http::empty_body>>(std::move(req));
    ws_.async_accept(*request, [self = shared_from_this(), request](beast::error_code ec) {
      if (ec) {
        util::Diag(ec.message());
        return;
      }
      self->read_deadline_ = Clock::now() + pongWait;
      self->ArmTimer();
      self->Read();
    });
  }

  // Any thread: queue one frame, or end the connection when 256 are already waiting.
  void Deliver(const Frame& frame) override {
    if (pending_.fetch_add(1) >= kSendQueueCapacity) {
      pending_.fetch_sub(1);
      net::post(ws_.get_executor(), [self = shared_from_this()] { self->Overflow(); });
      return;
    }
    net::post(ws_.get_executor(), [self = shared_from_this(), frame] {
      if (self->ended_ || self->closing_) {
        self->pending_.fetch_sub(1);
        return;
      }
      self->queue_.push_back(frame);
      if (!self->writing_) self->Write();
    });
  }

  void GoingAway() {
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      if (self->ended_ || self->closing_) return;
      self->closing_ = true;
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
      bool quiet_close = ec == ws::error::closed && ws_.reason().code != ws::close_code::normal &&
                         ws_.reason().code != ws::close_code::going_away &&
                         ws_.reason().code != 1006;
      if (!quiet_close && !ended_)
        util::NewLog().Error("读取消息异常:" + ec.message(), ec.message());
      return End();
    }
    auto text = std::make_shared<std::string>(beast::buffers_to_string(buffer_.data()));
    buffer_.consume(buffer_.size());
    if (buffer_.capacity() > maxMessageSize * 2) buffer_.shrink_to_fit();
    // Handlers run on the worker pool, one message of this connection at a time.
    net::post(util::WorkerPool(), [self = shared_from_this(), text] {
      bool keep_going = self->Handle(*text);
      net::post(self->ws_.get_executor(), [self, keep_going] {
        if (self->ended_) return;
        if (!keep_going) return self->End();
        self->Read();
      });
    });
  }

  // Returns false when the connection must end.
  bool Handle(const std::string& text) {
    try {
      DecodedFrame frame = DecodeFrame(text, conf::FramesEncrypted());
      Context ctx{send_, g_services->rooms, g_services->cache, {}};
      switch (frame.kind) {
        case DecodedFrame::Kind::kKeepAlive:
          send_->Deliver(KeepAliveAnswer());
          net::post(ws_.get_executor(), [self = shared_from_this()] {
            self->read_deadline_ = Clock::now() + pongWait;
          });
          return true;
        case DecodedFrame::Kind::kReject:
          send_->Deliver(RejectAnswer());
          return true;
        case DecodedFrame::Kind::kFault:
          throw std::runtime_error(frame.fault);
        case DecodedFrame::Kind::kRequest:
          break;
      }
      ctx.route = Route{frame.cls, frame.type};
      if (auto pc = frame.cls.find("Pc"); pc != std::string::npos && pc > 0) {
        util::NewLog().Info("websocket接口访问:/" + frame.cls + "/" + frame.type,
                            frame.request->Source());
      }
      Dispatch(*g_services->routes, ctx, frame.RouteKey(), *frame.request);
      return true;
    } catch (...) {
      exception::Recover(std::current_exception());
      return false;
    }
  }

  void Write() {
    writing_ = true;
    write_deadline_ = Clock::now() + writeWait;
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    [self = shared_from_this()](beast::error_code ec, std::size_t) {
                      self->queue_.pop_front();
                      self->pending_.fetch_sub(1);
                      self->writing_ = false;
                      if (ec) return self->End();
                      if (!self->queue_.empty() && !self->ended_) self->Write();
                    });
  }

  // The queue is full: drop what waits, say 1008 once the frame on the wire is out, then end.
  // A peer that never reads is cut off by the write deadline instead.
  void Overflow() {
    if (ended_ || closing_) return;
    util::NewLog().Error("发送队列已满,关闭连接", static_cast<std::uint64_t>(kSendQueueCapacity));
    closing_ = true;
    std::size_t keep = writing_ ? 1 : 0;
    pending_.fetch_sub(queue_.size() - keep);
    queue_.resize(keep);
    ws_.async_close(ws::close_code::policy_error,
                    [self = shared_from_this()](beast::error_code) { self->End(); });
  }

  void ArmTimer() {
    auto wake = read_deadline_;
    if (writing_ && write_deadline_ < wake) wake = write_deadline_;
    timer_.expires_at(wake);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->ended_) return;
      auto now = Clock::now();
      if (now >= self->read_deadline_) {
        util::NewLog().Error("读取消息异常:i/o timeout", "i/o timeout");
        return self->End();
      }
      if (self->writing_ && now >= self->write_deadline_) return self->End();
      self->ArmTimer();
    });
  }

  // Departure: leave the hub first, then drop the socket.
  void End() {
    if (ended_) return;
    ended_ = true;
    timer_.cancel();
    g_services->rooms.Depart(send_);
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
    // Frames not yet on the wire are dropped; the one being written finishes on its own.
    std::size_t keep = writing_ ? 1 : 0;
    pending_.fetch_sub(queue_.size() - keep);
    queue_.resize(keep);
  }

  ws::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  net::steady_timer timer_;
  std::shared_ptr<Send> send_;
  std::deque<Frame> queue_;
  std::atomic<std::size_t> pending_{0};
  Clock::time_point read_deadline_{};
  Clock::time_point write_deadline_{};
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

}  // namespace

void InitServices(const RouteTable& routes) {
  if (!g_services) g_services = new Services();  // lives for the whole process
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
  std::vector<std::shared_ptr<Conn>> conns;
  {
    std::lock_guard lock(g_live_mutex);
    for (Conn* c : g_live) {
      if (auto p = c->weak_from_this().lock()) conns.push_back(std::move(p));
    }
  }
  for (auto& c : conns) c->GoingAway();
}

}  // namespace websocket
