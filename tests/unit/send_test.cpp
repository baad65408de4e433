#include "websocket/send.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/string_send.hpp"

using namespace websocket;
using testing_support::StringSend;

namespace {
Frame F(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}
}  // namespace

// The frames of one loop round leave together, in order, a batch per write.
TEST(Send, OneWritePerLoopRound) {
  boost::asio::io_context loop;
  StringSend socket(&loop);
  boost::asio::post(loop, [&] {
    for (int i = 0; i < 50; ++i) socket.send->Deliver(F(std::to_string(i)));
  });
  loop.run();
  auto frames = socket.Frames();
  ASSERT_EQ(frames.size(), 50u);
  EXPECT_EQ(frames.front(), "0");
  EXPECT_EQ(frames.back(), "49");
  std::size_t batch = conf::kWebSocket.batch_frames;
  EXPECT_EQ(static_cast<std::size_t>(socket.writes), (50 + batch - 1) / batch);
}

// A socket that takes a few bytes at a time still gets whole frames, in order, and the closing
// frame only after the frame partly on the wire; the frames behind it are dropped.
TEST(Send, PartialWritesKeepFramesWhole) {
  StringSend socket;
  socket.accept = 3;
  socket.send->Enqueue(F(std::string(200, 'a')));
  socket.send->Enqueue(F("second"));
  EXPECT_EQ(socket.send->QueuedBytes(), 206u);
  socket.send->Close(wire::kPolicyError, std::chrono::steady_clock::time_point::max());
  socket.send->Enqueue(F("refused after close"));
  while (socket.closes_sent == 0) socket.Drain(5);
  EXPECT_EQ(socket.Frames(), (std::vector<std::string>{std::string(200, 'a'), "\x03\xF0"}));
  EXPECT_EQ(socket.Opcodes(), (std::vector<std::uint8_t>{wire::kText, wire::kClose}));
  EXPECT_EQ(socket.send->QueuedBytes(), 0u);
}

// Going away (the server stops) sends what is queued before the closing frame.
TEST(Send, GoingAwaySendsTheQueueFirst) {
  StringSend socket;
  socket.accept = 0;
  socket.send->Enqueue(F("a"));
  socket.send->Enqueue(F("b"));
  socket.send->Close(wire::kGoingAway, std::chrono::steady_clock::time_point::max());
  socket.Drain(1000);
  EXPECT_EQ(socket.Frames(), (std::vector<std::string>{"a", "b", "\x03\xE9"}));
  EXPECT_EQ(socket.closes_sent, 1);
}

// Unsent bytes over the budget mean the peer cannot keep up: the Send asks for a close.
TEST(Send, OverBudgetAsksForClose) {
  conf::WebSocketLimits limits = conf::kWebSocket;
  limits.send_budget = 100;
  StringSend socket(nullptr, limits);
  socket.accept = 0;
  socket.send->Enqueue(F(std::string(60, 'x')));
  EXPECT_EQ(socket.overflows, 0);
  socket.send->Enqueue(F(std::string(60, 'y')));
  EXPECT_EQ(socket.overflows, 1);
  EXPECT_EQ(socket.send->QueuedBytes(), 60u);
}

// A socket that takes nothing for write_wait ends the connection.
TEST(Send, StuckWriteEndsAtItsDeadline) {
  boost::asio::io_context loop;
  conf::WebSocketLimits limits = conf::kWebSocket;
  limits.write_wait = std::chrono::seconds(1);
  StringSend socket(&loop, limits);
  socket.accept = 0;
  boost::asio::post(loop, [&] { socket.send->Deliver(F("stuck")); });
  loop.run_for(std::chrono::seconds(2));
  EXPECT_EQ(socket.failures, 1);
}
