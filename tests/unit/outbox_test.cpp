#include "websocket/outbox.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/string_outbox.hpp"

using namespace websocket;
using testing_support::StringOutbox;

namespace {
Frame F(std::string s) {
  return std::make_shared<const std::string>(std::move(s));
}
}  // namespace

// The frames of one loop round leave together, in order, a batch per write.
TEST(Outbox, OneWritePerLoopRound) {
  boost::asio::io_context loop;
  StringOutbox socket(&loop);
  boost::asio::post(loop, [&] {
    for (int i = 0; i < 50; ++i) socket.outbox->Deliver(F(std::to_string(i)));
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
TEST(Outbox, PartialWritesKeepFramesWhole) {
  StringOutbox socket;
  socket.accept = 3;
  socket.outbox->Enqueue(F(std::string(200, 'a')));
  socket.outbox->Enqueue(F("second"));
  EXPECT_EQ(socket.outbox->QueuedBytes(), 206u);
  socket.outbox->Close(wire::kPolicyError, std::chrono::steady_clock::time_point::max());
  socket.outbox->Enqueue(F("refused after close"));
  while (socket.closes_sent == 0) socket.Drain(5);
  EXPECT_EQ(socket.Frames(), (std::vector<std::string>{std::string(200, 'a'), "\x03\xF0"}));
  EXPECT_EQ(socket.Opcodes(), (std::vector<std::uint8_t>{wire::kText, wire::kClose}));
  EXPECT_EQ(socket.outbox->QueuedBytes(), 0u);
}

// Going away (the server stops) sends what is queued before the closing frame.
TEST(Outbox, GoingAwaySendsTheQueueFirst) {
  StringOutbox socket;
  socket.accept = 0;
  socket.outbox->Enqueue(F("a"));
  socket.outbox->Enqueue(F("b"));
  socket.outbox->Close(wire::kGoingAway, std::chrono::steady_clock::time_point::max());
  socket.Drain(1000);
  EXPECT_EQ(socket.Frames(), (std::vector<std::string>{"a", "b", "\x03\xE9"}));
  EXPECT_EQ(socket.closes_sent, 1);
}

// Unsent bytes over the budget mean the peer cannot keep up: the outbox asks for a close.
TEST(Outbox, OverBudgetAsksForClose) {
  conf::WebSocketLimits limits = conf::kWebSocket;
  limits.send_budget = 100;
  StringOutbox socket(nullptr, limits);
  socket.accept = 0;
  socket.outbox->Enqueue(F(std::string(60, 'x')));
  EXPECT_EQ(socket.overflows, 0);
  socket.outbox->Enqueue(F(std::string(60, 'y')));
  EXPECT_EQ(socket.overflows, 1);
  EXPECT_EQ(socket.outbox->QueuedBytes(), 60u);
}

// A socket that takes nothing for write_wait ends the connection.
TEST(Outbox, StuckWriteEndsAtItsDeadline) {
  boost::asio::io_context loop;
  conf::WebSocketLimits limits = conf::kWebSocket;
  limits.write_wait = std::chrono::seconds(1);
  StringOutbox socket(&loop, limits);
  socket.accept = 0;
  boost::asio::post(loop, [&] { socket.outbox->Deliver(F("stuck")); });
  loop.run_for(std::chrono::seconds(2));
  EXPECT_EQ(socket.failures, 1);
}
