// The server keeps each round's ink: screens and pads catch up from it, across reloads,
// restarts and a kill -9.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "conf/limits.hpp"
#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"
#include "util/files.hpp"

using namespace testing_support;
namespace json = boost::json;
using std::chrono::milliseconds;

namespace {

std::string Piece(const std::string& key, int i) {
  // Keys sorted, numbers as the relay writes them: the text a screen receives live.
  return R"({"c":"#000","i":)" + std::to_string(i) + R"(,"k":")" + key + R"(","p":[)" +
         std::to_string(100 + i) + ",200,0,50]}";
}

struct Screen {
  Screen(unsigned short port, std::int64_t acid) : ws(port), acid(acid) {
    ws.Request("ContractPc", "ini", {{"acid", acid}});
    auto ini = ws.ReceiveType("ini");
    EXPECT_TRUE(ini && ini->at("code") == 0) << (ini ? json::serialize(*ini) : "no reply");
  }
  // The pieces of a catch-up per pad, and the closing message.
  std::map<std::int64_t, std::vector<std::string>> CatchUp(std::int64_t round, json::value& end) {
    ws.Request("ContractPc", "catchUp", {{"acid", acid}, {"round_id", round}});
    return Collect(ws, "ContractPc", end);
  }
  static std::map<std::int64_t, std::vector<std::string>> Collect(WsClient& ws,
                                                                  const std::string& cls,
                                                                  json::value& end) {
    std::map<std::int64_t, std::vector<std::string>> pieces;
    for (;;) {
      auto text = ws.Receive();
      if (!text) {
        ADD_FAILURE() << "no closing message";
        return pieces;
      }
      auto v = json::parse(*text);
      const auto& type = v.at("route").at("type").as_string();
      if (v.at("route").at("class") != cls.c_str()) continue;
      EXPECT_LE(text->size(), 1535u) << "a catch-up message over the frame bound";
      if (type == "catchUpEnd") {
        end = v;
        return pieces;
      }
      if (type != "catchUp") continue;
      EXPECT_EQ(v.at("code"), 0) << *text;
      auto& list = pieces[v.at("data").at("client_id").as_int64()];
      const auto& arr = v.at("data").at("pieces").as_array();
      EXPECT_EQ(v.at("count").as_int64(), static_cast<std::int64_t>(arr.size()));
      for (const auto& p : arr) list.push_back(json::serialize(p));
    }
  }
  WsClient ws;
  std::int64_t acid;
};

struct Pad {
  Pad(unsigned short port, std::int64_t id) : ws(port), id(id) {
    ws.Request("ContractH5", "ini");
    EXPECT_TRUE(ws.ReceiveType("ini"));
    ws.Request("ContractH5", "bindClient", {{"client_id", id}});
    auto bound = ws.ReceiveType("bindClient");
    EXPECT_TRUE(bound && bound->at("code") == 0);
  }
  void Write(const std::string& data) {
    ws.Request("ContractH5", "write", {{"client_id", id}, {"data", json::parse(data)}});
  }
  std::vector<std::string> CatchUp(json::value& end) {
    ws.Request("ContractH5", "catchUp", {{"client_id", id}});
    return Screen::Collect(ws, "ContractH5", end)[id];
  }
  WsClient ws;
  std::int64_t id;
};

// Waits until the screen has received n writes: they are then in the journal.
void Relayed(Screen& s, int n) {
  for (int i = 0; i < n; ++i) ASSERT_TRUE(s.ws.ReceiveType("write")) << "write " << i;
}

}  // namespace

TEST(InkJournal, ScreensAndPadsCatchUpFromWhatWasRelayed) {
  ServerProcess server;
  auto port = server.port();
  Ceremony c = SetUpCeremony(port, 2);
  Screen screen(port, c.acid);
  Pad a(port, c.pads[0]), b(port, c.pads[1]);
  std::vector<std::string> sent_a, sent_b;
  // Long enough that the round needs several messages.
  for (int i = 0; i < 40; ++i) {
    sent_a.push_back(Piece("pa." + std::string(60, 'x'), i));
    a.Write(sent_a.back());
  }
  for (int i = 0; i < 3; ++i) {
    sent_b.push_back(Piece("pb.1", i));
    b.Write(sent_b.back());
  }
  Relayed(screen, 43);

  json::value end;
  auto round = screen.CatchUp(c.round, end);
  EXPECT_EQ(round[c.pads[0]], sent_a);
  EXPECT_EQ(round[c.pads[1]], sent_b);
  EXPECT_EQ(end.at("count"), 43);
  EXPECT_EQ(json::serialize(end.at("data")),
            R"({"full":[],"round_id":)" + std::to_string(c.round) + "}");

  // A pad gets its own slot only.
  EXPECT_EQ(b.CatchUp(end), sent_b);
  EXPECT_EQ(json::serialize(end.at("data")), R"({"client_id":)" + std::to_string(c.pads[1]) +
                                                 R"(,"full":false,"round_id":)" +
                                                 std::to_string(c.round) + "}");
  EXPECT_EQ(end.at("count"), 3);

  // The pad's reset starts its slot over; clearSign of all empties the round.
  a.ws.Request("ContractH5", "reset", {{"client_id", c.pads[0]}});
  ASSERT_TRUE(screen.ws.ReceiveType("reset"));
  screen.ws.Request("ContractPc", "inkState", {{"acid", c.acid}, {"round_id", c.round}});
  auto state = screen.ws.ReceiveType("inkState");
  ASSERT_TRUE(state);
  EXPECT_EQ(json::serialize(state->at("data").at("slots")),
            R"([{"bytes":)" + std::to_string(sent_b[0].size() * 3) + R"(,"client_id":)" +
                std::to_string(c.pads[1]) + R"(,"full":false,"pieces":3}])");
  screen.ws.Request("ContractPc", "clearSign", {{"acid", c.acid}, {"round_id", c.round}});
  ASSERT_TRUE(screen.ws.ReceiveType("clearSign"));
  EXPECT_TRUE(screen.CatchUp(c.round, end).empty());
  EXPECT_EQ(end.at("count"), 0);

  // Asking is a request like any other: without its members it fails, to the asker only.
  screen.ws.Request("ContractPc", "catchUp", {{"acid", c.acid}});
  auto refused = screen.ws.ReceiveType("catchUp");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->at("code"), -1);
  EXPECT_EQ(refused->at("msg"), "参数错误");
}

// Past its bound a slot's pieces are still relayed, no longer kept; the overview's state and
// the log say so, once.
TEST(InkJournal, AFullSlotStillRelaysAndSaysSo) {
  ServerProcess server;
  auto port = server.port();
  Ceremony c = SetUpCeremony(port, 1);
  Screen screen(port, c.acid);
  Pad a(port, c.pads[0]);
  std::string big(1200, 'y');
  const int writes = static_cast<int>(conf::kJournal.slot_bytes / big.size()) + 3;
  for (int i = 0; i < writes; ++i)
    a.Write(R"({"k":")" + big + R"(","i":)" + std::to_string(i) + "}");
  Relayed(screen, writes);  // every one relayed
  screen.ws.Request("ContractPc", "inkState", {{"acid", c.acid}, {"round_id", c.round}});
  auto state = screen.ws.ReceiveType("inkState");
  ASSERT_TRUE(state);
  const auto& slot = state->at("data").at("slots").at(0);
  EXPECT_EQ(slot.at("full"), true);
  EXPECT_LE(slot.at("bytes").as_int64(), static_cast<std::int64_t>(conf::kJournal.slot_bytes));
  EXPECT_LT(slot.at("pieces").as_int64(), writes);
  json::value end;
  screen.CatchUp(c.round, end);
  EXPECT_EQ(json::serialize(end.at("data").at("full")), "[" + std::to_string(c.pads[0]) + "]");
  EXPECT_TRUE(server.OutputHas("笔迹记录已满"));
  std::string out = server.Output();
  EXPECT_EQ(out.find("笔迹记录已满"), out.rfind("笔迹记录已满"));
}

// The journal is in the database: an orderly stop keeps all of it, a kill -9 all but the last
// batch. A finished round's ink stays in the file and out of memory.
TEST(InkJournal, SurvivesARestartAndAKill) {
  // One data folder for the four servers of the test.
  ServerProcess::Options again;
  again.app_data = util::TempFilePath("contract-test-ink-");
  std::filesystem::create_directories(again.app_data);
  auto first = std::make_unique<ServerProcess>(again);
  Ceremony c = SetUpCeremony(first->port(), 2);
  std::vector<std::string> sent;
  {
    Screen screen(first->port(), c.acid);
    Pad a(first->port(), c.pads[0]);
    for (int i = 0; i < 5; ++i) {
      sent.push_back(Piece("pa.1", i));
      a.Write(sent.back());
    }
    Relayed(screen, 5);
  }
  first->AskToStop();
  ASSERT_EQ(first->Wait(15000), 0);
  first.reset();

  auto second = std::make_unique<ServerProcess>(again);
  ASSERT_TRUE(second->Running()) << second->Output();
  {
    Screen screen(second->port(), c.acid);
    json::value end;
    EXPECT_EQ(screen.CatchUp(c.round, end)[c.pads[0]], sent);
    Pad a(second->port(), c.pads[0]);
    // Saved before the kill: two batch intervals and more.
    for (int i = 5; i < 10; ++i) {
      sent.push_back(Piece("pa.2", i));
      a.Write(sent.back());
    }
    Relayed(screen, 5);
    std::this_thread::sleep_for(conf::kJournal.save_every * 3);
    for (int i = 0; i < 200; ++i) a.Write(Piece("pa.3", i));  // mid-stroke
  }
  second->Kill();
  second.reset();

  auto third = std::make_unique<ServerProcess>(again);
  {
    Screen screen(third->port(), c.acid);
    json::value end;
    auto after = screen.CatchUp(c.round, end)[c.pads[0]];
    ASSERT_GE(after.size(), sent.size());
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + sent.size()), sent);

    // over: the round's ink is final and stays out of memory, here and after a restart.
    screen.ws.Request("ContractPc", "over",
                      {{"acid", c.acid},
                       {"round_id", c.round},
                       {"contract_img", "upload/c.png"},
                       {"sign_img_arr", json::array{}}});
    ASSERT_TRUE(screen.ws.ReceiveType("over"));
    Pad a(third->port(), c.pads[0]);
    a.Write(Piece("late.1", 0));
    a.ws.Request("ContractH5", "reset", {{"client_id", c.pads[0]}});
    ASSERT_TRUE(screen.ws.ReceiveType("reset"));
    EXPECT_TRUE(screen.CatchUp(c.round, end).empty());
  }
  third->AskToStop();
  ASSERT_EQ(third->Wait(15000), 0);
  third.reset();

  ServerProcess fourth(again);
  Screen screen(fourth.port(), c.acid);
  json::value end;
  EXPECT_TRUE(screen.CatchUp(c.round, end).empty());
  // Started over, the finished round keeps ink again, and its old ink is gone from the file.
  screen.ws.Request("ContractPc", "resetRound", {{"acid", c.acid}, {"round_id", c.round}});
  ASSERT_TRUE(screen.ws.ReceiveType("resetRound"));
  Pad a(fourth.port(), c.pads[0]);
  a.Write(Piece("new.1", 0));
  Relayed(screen, 1);
  EXPECT_EQ(screen.CatchUp(c.round, end)[c.pads[0]], std::vector<std::string>{Piece("new.1", 0)});
  std::string rows;
  for (int i = 0; i < 50 && rows != "1"; ++i) {
    std::this_thread::sleep_for(conf::kJournal.save_every);
    rows = fourth.DbValue("SELECT count(*) FROM qz_kx_ink_journal WHERE round_id = " +
                          std::to_string(c.round));
  }
  EXPECT_EQ(rows, "1");
  std::filesystem::remove_all(again.app_data);
}

// The release under Wine (scripts/test-windows): ink written just before the ordered stop that a
// taskkill without /F asks for is all there after the next start, with the activity it belongs
// to. The first half runs before the stop, the second after; a file in the data folder carries
// what was sent from one to the other. Skipped when no running server is named.
namespace {
std::filesystem::path StopMarker(const ServerProcess& server) {
  return server.app_data() / "contract" / "stop-test.json";
}
}  // namespace

TEST(WindowsRelease, InkWrittenBeforeTheStop) {
  if (!std::getenv("CONTRACT_TEST_SERVER")) GTEST_SKIP() << "for a running release only";
  ServerProcess server;
  Ceremony c = SetUpCeremony(server.port(), 1);
  Screen screen(server.port(), c.acid);
  Pad a(server.port(), c.pads[0]);
  json::array sent;
  for (int i = 0; i < 30; ++i) {
    sent.push_back(json::string(Piece("stop.1", i)));
    a.Write(Piece("stop.1", i));
  }
  Relayed(screen, 30);
  std::ofstream(StopMarker(server)) << json::serialize(
      json::object{{"acid", c.acid}, {"round", c.round}, {"pad", c.pads[0]}, {"sent", sent}});
}

TEST(WindowsRelease, InkKeptAcrossTheStop) {
  if (!std::getenv("CONTRACT_TEST_SERVER")) GTEST_SKIP() << "for a running release only";
  ServerProcess server;
  std::ifstream in(StopMarker(server));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty()) << "InkWrittenBeforeTheStop did not run";
  auto marker = json::parse(text).as_object();
  Screen screen(server.port(), marker.at("acid").as_int64());
  json::value end;
  auto round = screen.CatchUp(marker.at("round").as_int64(), end);
  std::vector<std::string> want;
  for (const auto& s : marker.at("sent").as_array()) want.emplace_back(s.as_string());
  EXPECT_EQ(round[marker.at("pad").as_int64()], want);
}
