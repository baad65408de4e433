#include "websocket/frame_reader.hpp"

#include <gtest/gtest.h>

#include "support/client_frame.hpp"

using namespace websocket;
using testing_support::ClientFrame;

namespace {

// Writes down what the reader reported, one line per event.
struct Events : FrameReader::Handler {
  bool OnMessage(std::string_view m) override {
    log.push_back("msg:" + std::string(m));
    return pause_after == 0 || --pause_after != 0;
  }
  void OnPing(std::string_view p) override { log.push_back("ping:" + std::string(p)); }
  void OnClose(std::string_view p) override { log.push_back("close:" + std::to_string(p.size())); }
  void OnFault(wire::CloseCode code) override { log.push_back("fault:" + std::to_string(code)); }
  std::vector<std::string> log;
  int pause_after = 0;  // pause reading after this many messages (0: never)
};

// Feeds `bytes` in pieces of `piece` bytes, as reads of a slow network would bring them.
std::vector<std::string> Read(const std::string& bytes, std::size_t piece,
                              std::size_t max_message = 2048) {
  FrameReader reader(max_message);
  Events events;
  for (std::size_t pos = 0; pos < bytes.size(); pos += piece) {
    std::string chunk = bytes.substr(pos, piece);
    if (!reader.Feed(chunk.data(), chunk.size(), events)) break;
  }
  return events.log;
}

}  // namespace

// Frames split across reads at every point, or many in one read, read the same.
TEST(FrameReader, SplitAndPipelinedFramesReadTheSame) {
  std::string bytes = ClientFrame(0x81, "hello") + ClientFrame(0x01, "frag") +
                      ClientFrame(0x89, "p") +  // a ping between fragments
                      ClientFrame(0x80, "ment") + ClientFrame(0x82, std::string(300, 'b')) +
                      ClientFrame(0x88, "\x03\xE8") + ClientFrame(0x81, "after close");
  std::vector<std::string> want = {"msg:hello", "ping:p", "msg:fragment",
                                   "msg:" + std::string(300, 'b'), "close:2"};
  for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{2}, std::size_t{7}})
    EXPECT_EQ(Read(bytes, piece), want) << "pieces of " << piece;
}

TEST(FrameReader, FaultsStopTheStream) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string fault;
  };
  std::string unmasked = "\x81\x02hi";
  const Case cases[] = {
      {"message over the limit in fragments",
       ClientFrame(0x01, std::string(2000, 'a')) + ClientFrame(0x80, std::string(49, 'a')),
       "fault:1009"},
      {"text that is not UTF-8", ClientFrame(0x81, "\xC3\x28"), "fault:1007"},
      {"unmasked frame", unmasked, "fault:1002"},
      {"continuation without a start", ClientFrame(0x80, "x"), "fault:1002"},
  };
  for (const auto& c : cases) {
    auto log = Read(c.bytes + ClientFrame(0x81, "never read"), 5);
    EXPECT_EQ(log, std::vector<std::string>{c.fault}) << c.name;
  }
  // Exactly at the limit is a message.
  EXPECT_EQ(Read(ClientFrame(0x81, std::string(2048, 'a')), 100).size(), 1u);
}

// A handler that runs elsewhere pauses reading; what arrived meanwhile is kept for Resume.
TEST(FrameReader, PauseKeepsTheRestForResume) {
  FrameReader reader(2048);
  Events events;
  events.pause_after = 1;
  std::string bytes = ClientFrame(0x81, "one") + ClientFrame(0x81, "two") + ClientFrame(0x81, "th");
  std::string first = bytes.substr(0, bytes.size() - 3);
  EXPECT_FALSE(reader.Feed(first.data(), first.size(), events));
  EXPECT_EQ(events.log, std::vector<std::string>{"msg:one"});
  EXPECT_TRUE(reader.Resume(events));
  std::string last = bytes.substr(bytes.size() - 3);
  EXPECT_TRUE(reader.Feed(last.data(), last.size(), events));
  EXPECT_EQ(events.log, (std::vector<std::string>{"msg:one", "msg:two", "msg:th"}));
}

// Once our closing frame is on its way, data is dropped but control frames still count.
TEST(FrameReader, AfterOurCloseOnlyControlFramesCount) {
  FrameReader reader(2048);
  Events events;
  reader.DropMessages();
  std::string bytes = ClientFrame(0x81, "late") + ClientFrame(0x89, "p") + ClientFrame(0x88, "");
  EXPECT_FALSE(reader.Feed(bytes.data(), bytes.size(), events));
  EXPECT_EQ(events.log, (std::vector<std::string>{"ping:p", "close:0"}));
}
