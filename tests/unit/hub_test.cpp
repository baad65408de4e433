#include "websocket/hub.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/string_send.hpp"

using namespace websocket;
namespace net = boost::asio;

namespace {

// One connection as the hub sees it.
using Peer = testing_support::StringSend;

class HubRooms : public ::testing::Test {
 protected:
  std::size_t Rooms() {
    std::size_t n = 0;
    hub.Inspect([&](const auto& rooms) { n = rooms.size(); });
    return n;
  }
  Frame F(const char* s) { return std::make_shared<const std::string>(s); }
  net::io_context other{1};  // another loop; it outlives the members the hub keeps
  Cache cache;
  websocket::Hub hub{cache};
};

}  // namespace

TEST_F(HubRooms, BroadcastReachesMembersAndMovedMembersDropOut) {
  Peer a, b;
  hub.Bind(a.send, "h5_room-317", "3-a");
  hub.Bind(b.send, "h5_room-317", "3-b");
  hub.Broadcast("h5_room-317", F("one"));
  EXPECT_EQ(a.Frames(), std::vector<std::string>{"one"});
  EXPECT_EQ(b.Frames(), std::vector<std::string>{"one"});
  // b binds elsewhere without leaving: it gets nothing more from the old room.
  hub.Bind(b.send, "h5_room-42", "4-b");
  hub.Broadcast("h5_room-317", F("two"));
  hub.Push("h5_room-317", "3-b", "single");
  EXPECT_EQ(a.Frames().size(), 2u);
  EXPECT_EQ(b.Frames().size(), 1u);
}

// Members on other loops get each broadcast through one hand-off per loop, in the order the
// sender made them.
TEST_F(HubRooms, BroadcastsCrossLoopsInOrder) {
  auto guard = net::make_work_guard(other);
  std::thread runner([&] { other.run(); });
  Peer near, far1(&other), far2(&other);
  hub.Bind(near.send, "pc_room-7", "7-near");
  hub.Bind(far1.send, "pc_room-7", "7-far1");
  hub.Bind(far2.send, "pc_room-7", "7-far2");
  std::vector<std::string> sent;
  for (int i = 0; i < 500; ++i) sent.push_back(std::to_string(i));
  for (const auto& s : sent) hub.Broadcast("pc_room-7", std::make_shared<const std::string>(s));
  std::promise<void> drained;
  net::post(other, [&] { drained.set_value(); });
  drained.get_future().wait();
  guard.reset();
  runner.join();
  EXPECT_EQ(near.Frames(), sent);
  EXPECT_EQ(far1.Frames(), sent);
  EXPECT_EQ(far2.Frames(), sent);
}

TEST_F(HubRooms, DuplicateSenderIdIsRefused) {
  Peer a, b;
  hub.Bind(a.send, "pc_room-1", "same");
  hub.Bind(b.send, "pc_room-1", "same");
  ASSERT_EQ(b.Frames().size(), 1u);
  EXPECT_EQ(
      b.Frames()[0],
      R"({"code":-1,"count":0,"msg":"绑定 sender 失败","data":null,"route":{"class":"/","type":"/"}})");
  hub.Broadcast("pc_room-1", F("x"));
  EXPECT_EQ(a.Frames().size(), 1u);
}

TEST_F(HubRooms, DepartureAndLeaveFreeTheEmptiedRoom) {
  Peer a, b;
  hub.Bind(a.send, "pc_room-1", "1-a");
  hub.Bind(b.send, "pc_room-2", "2-b");
  cache.SetNoExpiry(Cache::Space::kSession, "1-a", std::string("marker"));
  EXPECT_EQ(Rooms(), 2u);
  hub.Depart(a.send);
  EXPECT_EQ(Rooms(), 1u);
  EXPECT_FALSE(cache.Get(Cache::Space::kSession, "1-a"));
  EXPECT_TRUE(a.send->closed);
  hub.Leave(b.send);
  EXPECT_EQ(Rooms(), 0u);  // nothing a client sees depends on an empty room
  hub.Broadcast("pc_room-1", F("dropped"));
  EXPECT_TRUE(a.Frames().empty());
  // A room whose members all moved on is freed at its next delivery.
  Peer c;
  hub.Bind(c.send, "h5_room-11", "1-c");
  hub.Bind(c.send, "h5_room-12", "1-c");  // moved without Leave
  EXPECT_EQ(Rooms(), 2u);
  hub.Broadcast("h5_room-11", F("stale"));
  EXPECT_EQ(Rooms(), 1u);
  EXPECT_TRUE(c.Frames().empty());
}

// Guests with the key can name rooms at will: past the cap no room is created, and rooms that
// exist can still be joined.
TEST_F(HubRooms, RoomsAreCapped) {
  websocket::Hub small{cache, 2};
  Peer a, b, c, d;
  EXPECT_TRUE(small.Bind(a.send, "r1", "a"));
  EXPECT_TRUE(small.Bind(b.send, "r2", "b"));
  EXPECT_FALSE(small.HasRoomFor("r3"));
  EXPECT_FALSE(small.Bind(c.send, "r3", "c"));
  EXPECT_EQ(c.send->room_id, "");
  EXPECT_TRUE(small.HasRoomFor("r1"));
  EXPECT_TRUE(small.Bind(d.send, "r1", "d"));
  small.Broadcast("r1", F("x"));
  EXPECT_EQ(d.Frames().size(), 1u);
  small.Leave(b.send);  // frees r2
  EXPECT_TRUE(small.Bind(c.send, "r3", "c"));
}

// A bind handled after the connection's own departure must not register it again: that member
// would never leave and would keep taking frames for a dead connection.
TEST_F(HubRooms, DepartureIsFinal) {
  Peer a;
  hub.Bind(a.send, "pc_room-1", "1-a");
  hub.Depart(a.send);
  hub.Bind(a.send, "pc_room-1", "1-a");
  hub.Leave(a.send);
  EXPECT_EQ(Rooms(), 0u);
  hub.Broadcast("pc_room-1", F("late"));
  EXPECT_TRUE(a.Frames().empty());
}

TEST(Cache, KeySpacesAndExpiry) {
  Cache cache;
  cache.SetNoExpiry(Cache::Space::kSession, "active_acid", std::string("5"));
  cache.SetNoExpiry(Cache::Space::kPadBinding, "active_acid", PadBinding{"active_acid"});
  cache.Delete(Cache::Space::kPadBinding, "active_acid");
  auto v = cache.Get(Cache::Space::kSession, "active_acid");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::get<std::string>(*v), "5");
  cache.Set(Cache::Space::kSession, "short", std::uint64_t{1}, std::chrono::milliseconds(-1));
  EXPECT_FALSE(cache.Get(Cache::Space::kSession, "short"));
  EXPECT_EQ(cache.Sweep(), 1u);
  EXPECT_EQ(cache.Size(), 1u);
}

// Binding markers have no expiry: their number is capped, and a refused one creates nothing.
TEST(Cache, CappedSpaceRefusesNewKeysOnly) {
  Cache cache;
  using S = Cache::Space;
  EXPECT_TRUE(cache.SetNoExpiryCapped(S::kPadBinding, "1", PadBinding{"1"}, 2));
  EXPECT_TRUE(cache.SetNoExpiryCapped(S::kPadBinding, "2", PadBinding{"2"}, 2));
  EXPECT_FALSE(cache.SetNoExpiryCapped(S::kPadBinding, "3", PadBinding{"3"}, 2));
  EXPECT_FALSE(cache.Get(S::kPadBinding, "3"));
  EXPECT_TRUE(cache.SetNoExpiryCapped(S::kPadBinding, "2", PadBinding{"2"}, 2));  // a rebind
  cache.SetNoExpiry(S::kSession, "active_acid", std::string("1"));                // another space
  EXPECT_EQ(cache.Count(S::kPadBinding), 2u);
  cache.Delete(S::kPadBinding, "1");
  EXPECT_TRUE(cache.SetNoExpiryCapped(S::kPadBinding, "3", PadBinding{"3"}, 2));
  cache.Set(S::kSession, "gone", std::uint64_t{1}, std::chrono::milliseconds(-1));
  EXPECT_EQ(cache.Count(S::kSession), 2u);
  cache.Sweep();
  EXPECT_EQ(cache.Count(S::kSession), 1u);
}
