#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

#include "util/asio_executors.hpp"
#include "websocket/room_contain.hpp"

using namespace websocket;

namespace {

// Records what the hub delivers to one connection.
struct Inbox : Outbox {
  std::vector<std::string> frames;
  void Deliver(const Frame& f) override { frames.push_back(*f); }
};

struct Member {
  std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
  std::shared_ptr<Send> send = std::make_shared<Send>(inbox);
};

class Hub : public ::testing::Test {
 protected:
  // Waits until the hub has applied every request handed over so far.
  void Settle() {
    std::promise<void> done;
    hub.Inspect([&](const auto&) { done.set_value(); });
    done.get_future().wait();
  }
  std::size_t Rooms() {
    std::promise<std::size_t> n;
    hub.Inspect([&](const auto& rooms) { n.set_value(rooms.size()); });
    return n.get_future().get();
  }
  Frame F(const char* s) { return std::make_shared<const std::string>(s); }
  Cache cache;
  RoomContain hub{cache};
};

}  // namespace

TEST_F(Hub, BroadcastReachesMembersAndMovedMembersDropOut) {
  Member a, b;
  hub.Bind(a.send, "h5_room-317", "3-a");
  hub.Bind(b.send, "h5_room-317", "3-b");
  hub.Broadcast("h5_room-317", F("one"));
  Settle();
  EXPECT_EQ(a.inbox->frames, std::vector<std::string>{"one"});
  EXPECT_EQ(b.inbox->frames, std::vector<std::string>{"one"});
  // b binds elsewhere without leaving: it gets nothing more from the old room.
  hub.Bind(b.send, "h5_room-42", "4-b");
  hub.Broadcast("h5_room-317", F("two"));
  hub.Single("h5_room-317", "3-b", F("single"));
  Settle();
  EXPECT_EQ(a.inbox->frames.size(), 2u);
  EXPECT_EQ(b.inbox->frames.size(), 1u);
}

TEST_F(Hub, DuplicateSenderIdIsRefused) {
  Member a, b;
  hub.Bind(a.send, "pc_room-1", "same");
  hub.Bind(b.send, "pc_room-1", "same");
  Settle();
  ASSERT_EQ(b.inbox->frames.size(), 1u);
  EXPECT_EQ(
      b.inbox->frames[0],
      R"({"code":-1,"count":0,"msg":"绑定 sender 失败","data":null,"route":{"class":"/","type":"/"}})");
  hub.Broadcast("pc_room-1", F("x"));
  Settle();
  EXPECT_EQ(a.inbox->frames.size(), 1u);
}

TEST_F(Hub, DepartureRemovesTheRoomLeaveKeepsIt) {
  Member a, b;
  hub.Bind(a.send, "pc_room-1", "1-a");
  hub.Bind(b.send, "pc_room-2", "2-b");
  cache.SetNoExpiry(Cache::Space::kSession, "1-a", std::string("marker"));
  EXPECT_EQ(Rooms(), 2u);
  hub.Depart(a.send);
  EXPECT_EQ(Rooms(), 1u);
  EXPECT_FALSE(cache.Get(Cache::Space::kSession, "1-a"));
  EXPECT_TRUE(a.send->closed);
  hub.Leave(b.send);
  EXPECT_EQ(Rooms(), 1u);  // emptied by Leave, still there
  hub.Broadcast("pc_room-1", F("dropped"));
  Settle();
  EXPECT_TRUE(a.inbox->frames.empty());
}

// A bind handled after the connection's own departure must not register it again: that member
// would never leave and would keep taking frames for a dead connection.
TEST_F(Hub, DepartureIsFinal) {
  Member a;
  hub.Bind(a.send, "pc_room-1", "1-a");
  hub.Depart(a.send);
  hub.Bind(a.send, "pc_room-1", "1-a");
  hub.Leave(a.send);
  EXPECT_EQ(Rooms(), 0u);
  hub.Broadcast("pc_room-1", F("late"));
  Settle();
  EXPECT_TRUE(a.inbox->frames.empty());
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
