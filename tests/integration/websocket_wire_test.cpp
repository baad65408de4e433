// The WebSocket wire itself, spoken byte by byte over a plain TCP socket: fragments, control
// frames, split and pipelined frames, and the faults that close a connection.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <sstream>
#include <thread>

#include "support/client_frame.hpp"
#include "support/plain_server_suite.hpp"
#include "support/server_process.hpp"

using namespace testing_support;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

struct ServerFrame {
  std::uint8_t opcode = 0;
  std::string payload;
  std::uint16_t CloseCode() const {
    return payload.size() >= 2
               ? static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                            static_cast<std::uint8_t>(payload[1]))
               : 0;
  }
};

// A client on a bare socket, after the opening handshake.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : socket_(io_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    Write(
        "GET /contract HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    net::read_until(socket_, net::dynamic_buffer(in_), "\r\n\r\n");
    auto end = in_.find("\r\n\r\n") + 4;
    head_ = in_.substr(0, end);
    in_.erase(0, end);
  }
  const std::string& head() const { return head_; }
  void Write(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
  // The next frame; nothing once the server has closed the connection.
  std::optional<ServerFrame> Next() {
    auto need = [&](std::size_t n) {
      while (in_.size() < n) {
        char buf[4096];
        boost::system::error_code ec;
        std::size_t got = socket_.read_some(net::buffer(buf), ec);
        if (ec) return false;
        in_.append(buf, got);
      }
      return true;
    };
    if (!need(2)) return std::nullopt;
    ServerFrame f;
    f.opcode = static_cast<std::uint8_t>(in_[0]) & 0x0F;
    std::size_t len = static_cast<std::uint8_t>(in_[1]) & 0x7F, pos = 2;
    EXPECT_EQ(static_cast<std::uint8_t>(in_[1]) & 0x80, 0) << "server frames are unmasked";
    if (len == 126) {
      if (!need(4)) return std::nullopt;
      len = (static_cast<std::uint8_t>(in_[2]) << 8) | static_cast<std::uint8_t>(in_[3]);
      pos = 4;
    }
    if (!need(pos + len)) return std::nullopt;
    f.payload = in_.substr(pos, len);
    in_.erase(0, pos + len);
    return f;
  }
  // True when the server ends the TCP connection (after whatever frames it still sends).
  bool EndsAfterClose() {
    while (auto f = Next())
      if (f->opcode != 0x8) return false;
    return true;
  }

 private:
  net::io_context io_;
  tcp::socket socket_;
  std::string in_;
  std::string head_;
};

class WebSocketWire : public PlainServerSuite {};

}  // namespace

TEST_F(WebSocketWire, HandshakeAndMessagesInAnyPieces) {
  RawClient c(port());
  EXPECT_EQ(c.head().rfind("HTTP/1.1 101", 0), 0u) << c.head();
  EXPECT_NE(c.head().find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);

  // A message in fragments, with a ping between them: the pong comes first, echoing its data.
  c.Write(ClientFrame(0x01, "pi") + ClientFrame(0x89, "beat") + ClientFrame(0x80, "ng"));
  auto pong = c.Next();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->opcode, 0xA);
  EXPECT_EQ(pong->payload, "beat");
  auto answer = c.Next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->opcode, 0x1);
  EXPECT_EQ(answer->payload, "pong");

  // Three messages in one write, and one message a byte at a time: answered in order.
  c.Write(ClientFrame(0x81, "ping") + ClientFrame(0x81, "[]") + ClientFrame(0x82, "PING"));
  std::string slow = ClientFrame(0x81, std::string(300, ' ') + "ping");
  for (char b : slow) {
    c.Write(std::string_view(&b, 1));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (const char* want : {"pong", "参数错误", "pong", "pong"}) {
    auto f = c.Next();
    ASSERT_TRUE(f) << want;
    EXPECT_EQ(f->payload, want);
  }

  // The peer's close is answered with the same code, then the connection ends.
  c.Write(ClientFrame(0x88, std::string("\x03\xE8", 2)));
  auto close = c.Next();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->opcode, 0x8);
  EXPECT_EQ(close->CloseCode(), 1000);
  EXPECT_FALSE(c.Next());
}

TEST_F(WebSocketWire, BrokenFramesCloseWithTheirCode) {
  std::string unmasked = ClientFrame(0x81, "ping");
  unmasked[1] = static_cast<char>(unmasked[1] & 0x7F);
  unmasked.erase(2, 4);
  struct Case {
    const char* what;
    std::string bytes;
    std::uint16_t code;
  } cases[] = {
      {"unmasked", unmasked, 1002},
      {"reserved bit", ClientFrame(0xC1, "ping"), 1002},
      {"stray continuation", ClientFrame(0x80, "ping"), 1002},
      {"invalid UTF-8 text", ClientFrame(0x81, "\xC3("), 1007},
      {"fragments over the limit",
       ClientFrame(0x01, std::string(2000, 'x')) + ClientFrame(0x80, std::string(49, 'x')), 1009},
  };
  for (const auto& k : cases) {
    RawClient c(port());
    c.Write(k.bytes);
    auto f = c.Next();
    ASSERT_TRUE(f) << k.what;
    EXPECT_EQ(f->opcode, 0x8) << k.what;
    EXPECT_EQ(f->CloseCode(), k.code) << k.what;
    EXPECT_TRUE(c.EndsAfterClose()) << k.what;  // within the closing grace at most
  }
  // The server is unaffected.
  RawClient after(port());
  after.Write(ClientFrame(0x81, "ping"));
  auto f = after.Next();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->payload, "pong");
}

// A page that closes or reloads says 1000 or 1001: logged, but not as an error.
TEST(WebSocketClose, NormalClosesAreInfoNotErrors) {
  ServerProcess server;
  for (const char* code : {"\x03\xE8", "\x03\xE9"}) {
    RawClient c(server.port());
    c.Write(ClientFrame(0x88, std::string(code, 2)));
    EXPECT_TRUE(c.EndsAfterClose());
  }
  ASSERT_TRUE(server.OutputHas("读取消息异常"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // both lines written
  int info = 0;
  std::istringstream lines(server.Output());
  for (std::string line; std::getline(lines, line);) {
    if (line.find("读取消息异常") == std::string::npos) continue;
    EXPECT_NE(line.find(R"("level":"info")"), std::string::npos) << line;
    ++info;
  }
  EXPECT_EQ(info, 2);
}
