// The server's health while it runs: /metrics counts what a small ceremony did, and the live
// board tells the operator what needs attention.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"

using namespace testing_support;
namespace json = boost::json;

namespace {

// "name{labels}" -> value, for every sample line.
std::map<std::string, double> Scrape(unsigned short port) {
  auto reply = Http(port, "GET", "/metrics");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_NE(reply.Header("content-type").find("text/plain"), std::string::npos);
  // Callers index this with operator[], which yields 0 for a name the page lacks, so a misspelt
  // name is noticed only where a nonzero value is expected.
  std::map<std::string, double> out;
  std::istringstream lines(reply.body);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Splits at the last space because label values may contain spaces:
    // contract_connections{kind="pad"} 1 becomes the name with its labels, and 1.
    auto space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

// A connected pad bound to its slot. Construction sends two messages, which the message counters
// include, and destruction hangs up. The checks are EXPECT because ASSERT cannot return from a
// constructor.
struct Pad {
  Pad(unsigned short port, std::int64_t id) : ws(port), id(id) {
    ws.Request("ContractH5", "ini");
    EXPECT_TRUE(ws.ReceiveType("ini"));
    ws.Request("ContractH5", "bindClient", {{"client_id", id}});
    auto bound = ws.ReceiveType("bindClient");
    EXPECT_TRUE(bound && bound->at("code") == 0);
  }
  WsClient ws;
  std::int64_t id;
};

class Health : public ::testing::Test {
 protected:
  // The screen's ini must come before any Pad is built, since it makes the activity current for
  // the pad's own ini.
  void SetUp() override {
    ceremony = SetUpCeremony(server.port(), 2);
    screen.emplace(server.port());
    screen->Request("ContractPc", "ini", {{"acid", ceremony.acid}});
    ASSERT_TRUE(screen->ReceiveType("ini"));
  }
  // Strokes from the first pad, each seen on the screen, and one reported delay.
  void Sign(Pad& pad, int strokes) {
    for (int i = 0; i < strokes; ++i) {
      pad.ws.Request("ContractH5", "write",
                     {{"client_id", pad.id}, {"data", {{"i", i}, {"p", json::array{1, 2}}}}});
      // Waiting for each stroke on the screen means that all of them have been relayed when Sign
      // returns, so the figures can be read at once.
      ASSERT_TRUE(screen->ReceiveType("write")) << "stroke " << i;
    }
    pad.ws.Request("ContractH5", "delay",
                   {{"acid", std::to_string(ceremony.acid)},
                    {"round_id", std::to_string(ceremony.round)},
                    {"client_id", std::to_string(pad.id)},
                    {"delay", "35"}});
    ASSERT_TRUE(screen->ReceiveType("delay"));
  }

  // Members are destroyed in reverse, so the screen disconnects before its server goes away.
  ServerProcess server;
  Ceremony ceremony;
  // Optional so that it connects only once the ceremony exists, and so that a test can hang it up
  // with reset().
  std::optional<WsClient> screen;
};

TEST_F(Health, MetricsCountWhatTheCeremonyDid) {
  {
    // The inner block ends the pad's life, and with it the connection, while the server keeps
    // running for the checks that follow.
    Pad pad(server.port(), ceremony.pads[0]);
    Sign(pad, 5);
    auto m = Scrape(server.port());
    EXPECT_EQ(m[R"(contract_connections{kind="screen"})"], 1);
    EXPECT_EQ(m[R"(contract_connections{kind="pad"})"], 1);
    EXPECT_EQ(m[R"(contract_connections{kind="other"})"], 0);
    EXPECT_EQ(m["contract_strokes_relayed_total"], 5);
    // ini, bindClient, five strokes and the delay; the screen's ini.
    EXPECT_EQ(m[R"(contract_messages_in_total{class="ContractH5"})"], 8);
    EXPECT_EQ(m[R"(contract_messages_in_total{class="ContractPc"})"], 1);
    // Each stroke and the delay reach the one screen; the pad got its two answers.
    EXPECT_GE(m[R"(contract_messages_out_total{class="ContractH5"})"], 8);
    EXPECT_GT(m["contract_store_call_seconds_count"], 0);
    // In a Prometheus histogram the +Inf bucket takes in every observation, so it must equal the
    // count.
    EXPECT_EQ(m["contract_store_call_seconds_count"],
              m[R"(contract_store_call_seconds_bucket{le="+Inf"})"]);
    EXPECT_GT(m["process_resident_memory_bytes"], 1e6);
    EXPECT_GT(m["process_open_fds"], 3);
    EXPECT_GT(m["contract_data_disk_free_bytes"], 0);
    EXPECT_EQ(m[R"(contract_connections_closed_total{code="peer",reason="client"})"], 0);
  }
  // The pad hung up: one close by the client, and one pad fewer.
  std::map<std::string, double> m;
  // The server notices the hang-up in its own time, so this polls with pauses of 20 ms, about a
  // second in all. The last scrape stays in m for the checks below.
  for (int i = 0; i < 50; ++i) {
    m = Scrape(server.port());
    if (m[R"(contract_connections_closed_total{code="peer",reason="client"})"] == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(m[R"(contract_connections_closed_total{code="peer",reason="client"})"], 1);
  EXPECT_EQ(m[R"(contract_connections{kind="pad"})"], 0);
  EXPECT_EQ(m[R"(contract_connections_closed_total{code="1008",reason="byte_budget"})"], 0);
}

TEST_F(Health, LiveBoardShowsSlotsScreensAndWhatNeedsTheOperator) {
  Pad pad(server.port(), ceremony.pads[0]);
  Sign(pad, 3);
  auto reply = Manage(server.port(), "live/board", {});
  ASSERT_EQ(reply.at("code"), 0) << json::serialize(reply);
  const auto& board = reply.at("data");
  EXPECT_EQ(board.at("activity").at("id"), std::to_string(ceremony.acid).c_str());
  EXPECT_EQ(board.at("round").at("id").as_int64(), ceremony.round);
  const auto& slots = board.at("slots").as_array();
  ASSERT_EQ(slots.size(), 2u);
  std::string unbound_name;
  for (const auto& s : slots) {
    // One of the two slots has a pad; the other must show zeros and an empty delay, and its name
    // is kept for the alert check.
    bool writing = s.at("client_id").as_int64() == pad.id;
    EXPECT_EQ(s.at("bound").as_bool(), writing);
    // The delay sent by Sign is not counted here: three strokes and one delay give 3.
    EXPECT_EQ(s.at("relayed").as_int64(), writing ? 3 : 0);
    EXPECT_EQ(s.at("delay"), writing ? "35" : "");
    EXPECT_EQ(s.at("last_ms").as_int64() > 0, writing);
    if (!writing) unbound_name = std::string(s.at("name").as_string());
  }
  ASSERT_EQ(board.at("screens").as_array().size(), 1u);
  // The screen has read everything sent to it, so nothing waits in its outbox.
  EXPECT_EQ(board.at("screens").at(0).at("outbox_bytes").as_int64(), 0);
  EXPECT_EQ(board.at("server").at("screens").as_int64(), 1);
  EXPECT_GT(board.at("server").at("rss_bytes").as_int64(), 0);
  const auto& alerts = board.at("alerts").as_array();
  // The unbound slot is the sole thing wrong at this point, so a second alert would be a false
  // one.
  ASSERT_EQ(alerts.size(), 1u) << json::serialize(alerts);
  EXPECT_EQ(alerts.at(0), ("签字板未连接:" + unbound_name).c_str());

  // Without the screen the most urgent line says so first.
  screen.reset();
  // Polls because the closed screen may stay on the board for a moment; reply keeps the last
  // answer.
  for (int i = 0; i < 50; ++i) {
    reply = Manage(server.port(), "live/board", {});
    if (reply.at("data").at("screens").as_array().empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(reply.at("data").at("alerts").at(0), "大屏未连接");
}

// Like the management API, the counters follow MANAGE_ALLOW.
// Also the Windows release's (scripts/test-windows): the text format, with the process figures.
TEST(MetricsAccess, ServedAsPrometheusText) {
  ServerProcess s;
  auto reply = Http(s.port(), "GET", "/metrics");
  ASSERT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  auto m = Scrape(s.port());
  EXPECT_GT(m["process_resident_memory_bytes"], 1e6);
  EXPECT_GT(m["contract_data_disk_free_bytes"], 0);
}

TEST(MetricsAccess, FollowsManageAllow) {
  ServerProcess::Options o;
  o.env["MANAGE_ALLOW"] = "10.9.9.0/24";
  ServerProcess s(o);
  EXPECT_EQ(Http(s.port(), "GET", "/metrics").status, 403u);
  EXPECT_EQ(Http(s.port(), "GET", "/html").status, 200u);
}

}  // namespace
