#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "util/aes.hpp"
#include "websocket/connection.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace {

// The real connection on one loop of its own, with the limits a case chooses. The one route
// puts the connection in room "r".
class LoopServer {
 public:
  explicit LoopServer(conf::WebSocketLimits limits) {
    routes_.Register(
        "/T/join",
        [](websocket::Context& c, const util::JsonObjectText&) { c.hub.Bind(c.send, "r", "m"); },
        websocket::Lane::kInline);
    services_ = std::make_unique<websocket::Services>(routes_, limits);
    Accept();
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~LoopServer() {
    loop_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  bool InRoom() {
    bool found = false;
    services_->hub.Inspect([&](const auto& rooms) {
      auto it = rooms.find("r");
      found = it != rooms.end() && !it->second.members.empty();
    });
    return found;
  }
  websocket::Hub& hub() { return services_->hub; }

 private:
  void Accept() {
    acceptor_.async_accept(loop_, [this](beast::error_code ec, platform::LoopSocket socket) {
      if (ec) return;
      auto s = std::make_shared<platform::LoopSocket>(std::move(socket));
      auto buffer = std::make_shared<beast::flat_buffer>();
      auto req = std::make_shared<http::request<http::empty_body>>();
      http::async_read(*s, *buffer, *req, [this, s, buffer, req](beast::error_code e, std::size_t) {
        if (!e)
          websocket::AcceptConnection(*services_, std::move(*s), std::move(*req),
                                      std::move(*buffer));
      });
      Accept();
    });
  }
  // Destroyed in reverse: the loop, with the connections its handlers hold, before the
  // services they use.
  websocket::RouteTable routes_;
  std::unique_ptr<websocket::Services> services_;
  net::io_context loop_{1};
  tcp::acceptor acceptor_{loop_, {net::ip::make_address("127.0.0.1"), 0}};
  std::thread thread_;
};

using Reader = beast::websocket::stream<beast::tcp_stream>;

// Connects a client with a small receive buffer (so the server's socket fills soon) and puts it
// in room "r"; the caller asserts that it got there.
void JoinRoom(LoopServer& server, Reader& reader) {
  beast::get_lowest_layer(reader).socket().open(tcp::v4());
  beast::get_lowest_layer(reader).socket().set_option(net::socket_base::receive_buffer_size(4096));
  beast::get_lowest_layer(reader).connect({net::ip::make_address("127.0.0.1"), server.port()});
  reader.handshake("127.0.0.1", "/contract");
  reader.write(net::buffer(util::EncryptToText(R"({"route":{"class":"T","type":"join"}})")));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!server.InRoom() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
}

struct StallCase {
  const char* name;
  conf::WebSocketLimits limits;
};
void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace

// A screen that stops reading is cut off by whichever bound it passes first, each on its own:
// the byte budget of unsent frames, or the write deadline (long before the read deadline).
class StalledReader : public ::testing::TestWithParam<StallCase> {};

TEST_P(StalledReader, IsClosedAndLeavesItsRoom) {
  util::SetAesKey("0123456789abcdef");
  LoopServer server(GetParam().limits);
  net::io_context io;
  Reader reader(io);
  JoinRoom(server, reader);
  ASSERT_TRUE(server.InRoom());

  // 32 MB in 64 KB frames, never read: far over the kernel's buffers.
  auto frame = std::make_shared<const std::string>(64 * 1024, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 512 && server.InRoom(); ++i) {
    server.hub().Broadcast("r", frame);
    std::this_thread::sleep_for(1ms);
  }
  while (server.InRoom() && std::chrono::steady_clock::now() - start < 10s)
    std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(server.InRoom());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

INSTANTIATE_TEST_SUITE_P(Bounds, StalledReader,
                         ::testing::Values(StallCase{"ByteBudget",
                                                     {.read_wait = std::chrono::seconds(120),
                                                      .write_wait = std::chrono::seconds(120),
                                                      .send_budget = 1024 * 1024}},
                                           StallCase{"WriteDeadline",
                                                     {.read_wait = std::chrono::seconds(120),
                                                      .write_wait = std::chrono::seconds(1),
                                                      .send_budget = std::size_t{1} << 30}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The write deadline counts from the write that got stuck, not from the last one before a quiet
// spell: a screen idle for longer than the deadline still receives a burst that fills its socket.
TEST(WriteDeadline, CountsFromTheStuckWriteNotAnEarlierOne) {
  util::SetAesKey("0123456789abcdef");
  LoopServer server({.read_wait = std::chrono::seconds(120),
                     .write_wait = std::chrono::seconds(1),
                     .send_budget = std::size_t{1} << 30});
  net::io_context io;
  Reader reader(io);
  JoinRoom(server, reader);
  ASSERT_TRUE(server.InRoom());

  reader.read_message_max(16 * 1024 * 1024);
  beast::flat_buffer buffer;
  server.hub().Broadcast("r", std::make_shared<const std::string>("first"));
  reader.read(buffer);
  std::this_thread::sleep_for(2500ms);  // longer than the write deadline

  // Frames bigger than the kernel's buffers: the first write completes none of them.
  constexpr int kFrames = 3;
  auto frame = std::make_shared<const std::string>(8 * 1024 * 1024, 'x');
  for (int i = 0; i < kFrames; ++i) server.hub().Broadcast("r", frame);
  std::this_thread::sleep_for(300ms);  // a busy screen, well within the deadline
  int received = 0;
  beast::error_code ec;
  while (received < kFrames) {
    buffer.clear();
    reader.read(buffer, ec);
    if (ec) break;
    ++received;
  }
  EXPECT_EQ(received, kFrames) << ec.message();
  EXPECT_TRUE(server.InRoom());
}
