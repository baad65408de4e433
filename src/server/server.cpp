#include "server/server.hpp"

#include <bit>
#include <boost/asio.hpp>
#include <charconv>
#include <future>
#include <thread>

#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "platform/asio_executors.hpp"
#include "platform/executors.hpp"
#include "platform/platform.hpp"
#include "server/address_quota.hpp"
#include "server/http_session.hpp"
#include "util/log.hpp"
#include "util/numbers.hpp"
#include "websocket/connection.hpp"

namespace server {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& io, const Router& router, websocket::Services& sockets)
      : acceptor_(io), retry_(io), router_(router), sockets_(sockets) {}

  util::Error Open(unsigned short port) {
    boost::system::error_code ec;
    tcp::endpoint ep(tcp::v4(), port);
    platform::Listen(acceptor_, ep, ec);
    if (ec) return util::Error::Of("listen tcp :" + std::to_string(port) + ": " + ec.message());
    return {};
  }

  void Accept() {
    // The socket belongs to the next loop for life; its session starts there.
    acceptor_.async_accept(
        platform::NextLoop(),
        [self = shared_from_this()](boost::system::error_code ec, platform::LoopSocket socket) {
          if (ec == net::error::operation_aborted) return;
          if (ec) {
            // Out of descriptors, say: retrying at once would only spin. Connections already
            // open go on, and freeing one lets the next accept succeed.
            util::NewLog().Error(conf::msg::kAcceptFailed + ec.message(), ec.message());
            self->retry_.expires_after(conf::kHttp.accept_retry);
            self->retry_.async_wait([self](boost::system::error_code e) {
              if (!e) self->Accept();
            });
            return;
          }
          auto ticket = self->TicketFor(socket);
          if (ticket) {
            socket.set_option(tcp::no_delay(true), ec);
            StartHttpSession(std::move(socket), self->router_, self->sockets_, std::move(ticket));
          } else {
            socket.close(ec);
          }
          self->Accept();
        });
  }

  // Its place in the count of its address; nothing (and a bounded log) when the address holds
  // its share already.
  AddressQuota::Ticket TicketFor(platform::LoopSocket& socket) {
    boost::system::error_code ec;
    auto peer = socket.remote_endpoint(ec);
    if (ec) return nullptr;
    auto ticket = quota_.Take(peer.address(), conf::Get().connections_per_address);
    if (ticket) return ticket;
    std::uint64_t n = ++refused_;
    if (std::has_single_bit(n)) {
      util::NewLog().Error(conf::msg::kTooManyConnections + peer.address().to_string(),
                           "connections refused so far: " + std::to_string(n));
    }
    return nullptr;
  }

  void Stop() {
    retry_.cancel();
    boost::system::error_code ec;
    acceptor_.close(ec);
  }

 private:
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  const Router& router_;
  websocket::Services& sockets_;
  AddressQuota quota_;
  std::uint64_t refused_ = 0;  // on the first loop only
};

// Where the operator opens the console and where phones reach the server: a windowless process
// says it in its log.
void AnnounceAddresses(unsigned short port) {
  const std::string suffix = ":" + std::to_string(port);
  util::NewLog().Info(conf::msg::kConsoleAddress + ("http://127.0.0.1" + suffix + "/html"), "");
  bool any = false;
  for (const auto& a : platform::NetworkAddresses()) {
    if (a.loopback || a.v6) continue;  // the listener takes IPv4
    util::NewLog().Info(conf::msg::kPhoneAddress + ("http://" + a.address + suffix), a.interface);
    any = true;
  }
  if (!any) util::NewLog().Info(conf::msg::kNoPhoneAddress, "");
}

}  // namespace

util::Error Serve(const Router& router, websocket::Services& sockets, const std::string& port_text,
                  const std::function<void()>& on_stop) {
  auto port = util::ParseWhole<unsigned short>(port_text);
  if (!port) {
    platform::StopExecutors(conf::kStop.handlers_finish);
    return util::Error::Of("listen tcp: address " + port_text + ": invalid port");
  }
  auto& io = platform::FirstLoop();
  auto listener = std::make_shared<Listener>(io, router, sockets);
  if (auto err = listener->Open(*port)) {
    platform::StopExecutors(conf::kStop.handlers_finish);
    return err;
  }
  listener->Accept();
  AnnounceAddresses(*port);

  std::promise<void> stopped;
  platform::StopRequests requests(io, [&] {
    listener->Stop();
    stopped.set_value();
  });
  stopped.get_future().wait();
  // The ordered stop, while the loops still run: handlers in flight finish and queue their
  // replies; every connection then sends what it has queued, and 1001 after it.
  platform::DrainBlockingPool(conf::kStop.handlers_finish);
  websocket::CloseAllConnections(sockets);
  auto closed_by = std::chrono::steady_clock::now() + conf::kStop.connections_close;
  while (websocket::LiveConnections(sockets) > 0 && std::chrono::steady_clock::now() < closed_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  platform::StopExecutors(conf::kStop.handlers_finish);
  if (on_stop) on_stop();
  return {};
}

}  // namespace server
