#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/websocket.hpp>
#include <csignal>
#include <thread>

#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"

using namespace testing_support;
namespace json = boost::json;

// One server per mode: encrypted frames and "no_encrypt".
class WebSocketServer : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() {
    encrypted_ = new ServerProcess();
    ServerProcess::Options o;
    o.no_encrypt = true;
    plain_ = new ServerProcess(o);
  }
  static void TearDownTestSuite() {
    delete encrypted_;
    delete plain_;
  }
  bool plain() const { return GetParam(); }
  unsigned short port() const { return plain() ? plain_->port() : encrypted_->port(); }
  WsClient Client() const { return WsClient(port(), plain()); }
  static ServerProcess* encrypted_;
  static ServerProcess* plain_;
};
ServerProcess* WebSocketServer::encrypted_ = nullptr;
ServerProcess* WebSocketServer::plain_ = nullptr;

TEST_P(WebSocketServer, KeepAlivesAndRejections) {
  auto c = Client();
  struct Case {
    const char* text;
    const char* answer;
  } cases[] = {{"ping", "pong"},
               {"PING", "pong"},
               {"Ping", "参数错误"},
               {"[1]", "参数错误"},
               {"\"s\"", "参数错误"}};
  for (const auto& k : cases) {
    c.SendText(k.text);
    EXPECT_EQ(c.Receive(), k.answer) << k.text;
  }
  c.Ping();
  c.SendText("ping");
  EXPECT_EQ(c.Receive(), "pong");
  EXPECT_TRUE(c.pong_seen());
}

TEST_P(WebSocketServer, FrameSizeLimit) {
  // Exactly 2048 bytes is read (and, not being a request, refused); 2049 closes with 1009.
  auto ok = Client();
  ok.SendRaw(std::string(2048, 'x'));
  auto answer = ok.Receive();
  if (plain()) {
    EXPECT_EQ(answer, "参数错误");
  }
  EXPECT_NE(ok.CloseCode(), 1009);
  auto big = Client();
  big.SendRaw(std::string(2049, 'x'));
  EXPECT_FALSE(big.Receive());
  EXPECT_EQ(big.CloseCode(), 1009);
  // The largest encrypted request: 1535 bytes of text, 2048 characters of base64.
  if (!plain()) {
    auto c = Client();
    std::string pad(
        1535 - std::string(R"({"route":{"class":"ContractH5","type":"getActive"},"x":""})").size(),
        'y');
    c.SendText(R"({"route":{"class":"ContractH5","type":"getActive"},"x":")" + pad + "\"}");
    auto reply = c.ReceiveJson();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("route").at("type"), "getActive");
  }
}

TEST_P(WebSocketServer, FaultsEndOnlyThatConnection) {
  auto bystander = Client();
  for (std::string bad :
       {R"({"route":"ContractH5"})", R"({"no":"route"})", R"({"route":{"class":1,"type":2}})"}) {
    auto c = Client();
    c.SendText(bad);
    EXPECT_FALSE(c.Receive()) << bad;
    EXPECT_TRUE(c.Closed());
  }
  auto unknown = Client();
  unknown.Request("ContractH5", "nothing");
  EXPECT_TRUE(unknown.Silent());
  unknown.SendText("ping");
  EXPECT_EQ(unknown.Receive(), "pong");
  bystander.SendText("ping");
  EXPECT_EQ(bystander.Receive(), "pong");
}

TEST_P(WebSocketServer, RepliesKeepOrder) {
  auto c = Client();
  for (int i = 0; i < 50; ++i) {
    c.SendText(i % 2 ? "ping" : "[]");
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(c.Receive(), i % 2 ? "pong" : "参数错误") << i;
}

// A binary frame is read as a text frame would be, and a request may hold CR LF between its
// tokens.
TEST_P(WebSocketServer, BinaryFramesAndCrLf) {
  auto c = Client();
  std::string request = "{\"route\":\r\n{\"class\":\"ContractH5\",\"type\":\"getActive\"}}";
  for (bool binary : {false, true}) {
    c.SendRaw(plain() ? request : Encrypt(request), binary);
    auto reply = c.ReceiveJson();
    ASSERT_TRUE(reply) << "binary " << binary;
    EXPECT_EQ(reply->at("route").at("type"), "getActive") << "binary " << binary;
    c.SendRaw(plain() ? "ping" : Encrypt("ping"), binary);
    EXPECT_EQ(c.Receive(), "pong") << "binary " << binary;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WebSocketServer, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Plain" : "Encrypted"; });

// A client that never reads: its unsent frames pass the byte budget (48 MB sent here, far over
// the budget plus the kernel buffers), it is closed, and the others keep receiving.
TEST(WebSocketSlowConsumer, IsClosedWhileOthersGoOn) {
  ServerProcess::Options o;
  o.no_encrypt = true;
  ServerProcess server(o);
  auto ceremony = SetUpCeremony(server.port(), 1);
  namespace net = boost::asio;
  namespace beast = boost::beast;
  net::io_context io;
  beast::websocket::stream<beast::tcp_stream> slow(io);
  beast::get_lowest_layer(slow).connect({net::ip::make_address("127.0.0.1"), server.port()});
  beast::get_lowest_layer(slow).socket().set_option(net::socket_base::receive_buffer_size(1024));
  slow.handshake("127.0.0.1", "/contract");
  slow.write(net::buffer(R"({"route":{"class":"ContractPc","type":"ini"},"acid":)" +
                         std::to_string(ceremony.acid) + "}"));

  WsClient screen(server.port(), true);
  screen.Request("ContractPc", "ini", {{"acid", ceremony.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  WsClient pad(server.port(), true);
  std::string data(1500, 'd');
  // The reading big screen gets every stroke even though the other one stalls.
  int received = 0;
  for (int batch = 0; batch < 600; ++batch) {
    for (int i = 0; i < 50; ++i)
      pad.Request("ContractH5", "write", {{"client_id", ceremony.pads[0]}, {"data", data}});
    for (int i = 0; i < 50 && screen.ReceiveType("write", std::chrono::seconds(20)); ++i)
      ++received;
  }
  EXPECT_EQ(received, 30000);
  EXPECT_TRUE(server.OutputHas("发送队列已满"));
}

// A burst far bigger than any frame count cap, to a screen that keeps reading: delivered whole,
// and the screen stays open.
TEST(WebSocketBurst, HealthyScreenGetsEveryFrame) {
  ServerProcess::Options o;
  o.no_encrypt = true;
  ServerProcess server(o);
  std::size_t earlier_output = server.Output().size();  // a shared server's earlier tests
  auto ceremony = SetUpCeremony(server.port(), 1);
  WsClient screen(server.port(), true);
  screen.Request("ContractPc", "ini", {{"acid", ceremony.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  WsClient pad(server.port(), true);
  std::string data(1500, 'b');
  constexpr int kFrames = 2000;  // about 3 MB, sent without waiting for the screen
  for (int i = 0; i < kFrames; ++i)
    pad.Request("ContractH5", "write", {{"client_id", ceremony.pads[0]}, {"data", data}});
  int received = 0;
  while (received < kFrames && screen.ReceiveType("write", std::chrono::seconds(10))) ++received;
  EXPECT_EQ(received, kFrames);
  EXPECT_EQ(server.Output().find("发送队列已满", earlier_output), std::string::npos);
}

// Pads and screens spread over the event loops: every screen gets every stroke, and each pad's
// strokes in the order sent, whatever the number of loops.
class WebSocketLoops : public ::testing::TestWithParam<int> {};

TEST_P(WebSocketLoops, StrokesStayInOrderPerPad) {
  ServerProcess::Options o;
  o.no_encrypt = true;
  o.env["IO_THREADS"] = std::to_string(GetParam());
  ServerProcess server(o);
  constexpr int kPads = 6, kStrokes = 200;
  auto ceremony = SetUpCeremony(server.port(), kPads);
  std::vector<std::unique_ptr<WsClient>> screens;
  for (int i = 0; i < 3; ++i) {
    screens.push_back(std::make_unique<WsClient>(server.port(), true));
    screens.back()->Request("ContractPc", "ini", {{"acid", ceremony.acid}});
    ASSERT_TRUE(screens.back()->ReceiveType("ini"));
  }
  std::vector<std::thread> pads;
  for (int p = 0; p < kPads; ++p) {
    pads.emplace_back([&, p] {
      WsClient pad(server.port(), true);
      for (int i = 0; i < kStrokes; ++i)
        pad.Request("ContractH5", "write",
                    {{"client_id", ceremony.pads[p]}, {"data", std::to_string(i)}});
      pad.Silent(std::chrono::milliseconds(200));  // the last frames leave before the close
    });
  }
  for (auto& t : pads) t.join();
  for (auto& screen : screens) {
    std::map<std::int64_t, int> next;  // pad id -> next expected stroke
    int received = 0;
    while (received < kPads * kStrokes) {
      auto msg = screen->ReceiveType("write", std::chrono::seconds(10));
      if (!msg) break;
      const auto& d = msg->at("data");
      std::int64_t pad = d.at("client_id").to_number<std::int64_t>();
      int seq = std::stoi(std::string(d.at("data").as_string()));
      EXPECT_EQ(seq, next[pad]) << "pad " << pad;
      next[pad] = seq + 1;
      ++received;
    }
    EXPECT_EQ(received, kPads * kStrokes);
  }
}

INSTANTIATE_TEST_SUITE_P(IoThreads, WebSocketLoops, ::testing::Values(1, 2, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Loops"; });

// Standard output is a file here, so lines wait in a buffer: they must still reach it within a
// second, or a crash would take them along.
TEST(Logs, ReachTheirFileWithinASecond) {
  ServerProcess server;
  WsClient c(server.port());
  c.Request("ContractH5", "noSuchRoute");
  bool seen = false;
  for (int i = 0; i < 15 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    seen = server.Output().find("未匹配到路由:/ContractH5/noSuchRoute") != std::string::npos;
  }
  EXPECT_TRUE(seen) << server.Output();
  EXPECT_TRUE(server.Running());
}

// On SIGTERM the replies to what the server has read arrive, then the close with 1001, and the
// process ends normally.
TEST(Stop, RepliesLeaveBeforeTheGoingAwayClose) {
  ServerProcess server;
  WsClient c(server.port());
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) {
    if (i % 2)
      c.SendText("ping");
    else
      c.Request("ContractH5", "getActive");  // answered from the store, on the blocking pool
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // all read by now
  server.AskToStop();
  int answers = 0;
  while (c.Receive(std::chrono::milliseconds(5000))) ++answers;
  EXPECT_EQ(answers, kRequests);
  EXPECT_EQ(c.CloseCode(), 1001);
  EXPECT_EQ(server.Wait(15000), 0);
}
