// The read wait that skips Asio's re-arming: it must still wake for every arrival after a
// draining read, never wake before one, and end with the socket.
#include "platform/readable_socket.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>

namespace {

namespace net = boost::asio;
using net::ip::tcp;

struct Pair {
  net::io_context io;
  tcp::socket writer{io};
  std::optional<platform::ReadableSocket> reader;

  Pair() {
    tcp::acceptor acceptor(io, {net::ip::address_v4::loopback(), 0});
    writer.connect(acceptor.local_endpoint());
    platform::LoopSocket accepted(io);
    acceptor.accept(accepted);
    accepted.non_blocking(true);
    reader.emplace(std::move(accepted));
  }

  // Runs the loop for a while; it stops whenever it runs out of work.
  void RunFor(std::chrono::milliseconds span) {
    io.restart();
    io.run_for(span);
  }

  // Runs the loop until `done` or a short while has passed.
  void RunUntil(const bool& done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!done && std::chrono::steady_clock::now() < until) RunFor(std::chrono::milliseconds(5));
  }

  std::size_t Drain() {
    char buf[256];
    std::size_t total = 0;
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = reader->read_some(net::buffer(buf), ec);
      if (ec) return total;
      total += n;
    }
  }
};

TEST(ReadableSocket, WakesForEachArrivalAfterADrainingRead) {
  Pair p;
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(p.Drain(), 0u);
    bool woke = false;
    boost::system::error_code got;
    p.reader->AwaitReadable([&](boost::system::error_code ec) {
      woke = true;
      got = ec;
    });
    // Nothing arrived yet: the wait must not fire on its own.
    p.RunFor(std::chrono::milliseconds(30));
    EXPECT_FALSE(woke) << "round " << round;
    net::write(p.writer, net::buffer(std::string(10 + round, 'x')));
    p.RunUntil(woke);
    ASSERT_TRUE(woke) << "round " << round;
    EXPECT_FALSE(got);
    EXPECT_EQ(p.Drain(), 10u + round);
  }
}

TEST(ReadableSocket, EndsWithTheSocket) {
  Pair p;
  bool woke = false;
  boost::system::error_code got;
  p.reader->AwaitReadable([&](boost::system::error_code ec) {
    woke = true;
    got = ec;
  });
  p.reader->close();
  p.RunUntil(woke);
  ASSERT_TRUE(woke);
  EXPECT_EQ(got, net::error::operation_aborted);
}

TEST(ReadableSocket, WakesWhenThePeerLeaves) {
  Pair p;
  bool woke = false;
  p.reader->AwaitReadable([&](boost::system::error_code) { woke = true; });
  p.writer.close();
  p.RunUntil(woke);
  ASSERT_TRUE(woke);
  char c;
  boost::system::error_code ec;
  p.reader->read_some(net::buffer(&c, 1), ec);
  EXPECT_EQ(ec, net::error::eof);
}

}  // namespace
