// The pre-flight page's data and the phone test: what an operator checks before the doors open,
// and proof that a phone on the event network reached the server.
#include <gtest/gtest.h>

#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"
#include "util/aes.hpp"

using namespace testing_support;
namespace json = boost::json;

namespace {

const std::string kPhone = "127.0.0.5";
const std::string kPixel =
    "Mozilla/5.0 (Linux; Android 14; Pixel 7 Build/UQ1A) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Mobile Safari/537.36";

json::value Probe(unsigned short port, const std::string& token, const std::string& rtt) {
  return HttpFrom(kPhone, port, "POST", "/api/v1/probe", Form({{"t", token}, {"rtt_ms", rtt}}),
                  {{"Content-Type", "application/x-www-form-urlencoded"}, {"User-Agent", kPixel}})
      .Json();
}

}  // namespace

TEST(Preflight, SaysWhatTheOperatorMustCheck) {
  ServerProcess server;
  auto data = Manage(server.port(), "user/preflight", {}).at("data").as_object();
  EXPECT_EQ(data.at("port").to_number<unsigned>(), server.port());
  EXPECT_EQ(data.at("console_url").as_string(),
            "http://127.0.0.1:" + std::to_string(server.port()) + "/html");
  bool loopback_listens = false;
  for (const auto& a : data.at("addresses").as_array())
    loopback_listens |= a.at("address").as_string() == "127.0.0.1" && a.at("listening").as_bool();
  EXPECT_TRUE(loopback_listens) << json::serialize(data.at("addresses"));
  // The tests' own key is a plain sequence; a key the server made is not.
  EXPECT_EQ(data.at("key").at("strong").as_bool(), !util::GuessableKey(TestKey()));
  EXPECT_TRUE(data.at("data_dir").at("writable").as_bool());
  EXPECT_GT(data.at("disk").at("free_bytes").to_number<std::uint64_t>(), 0u);
  EXPECT_EQ(data.at("probe_token").as_string().size(), 22u);

  // A big screen shows up with what the operator knows of it.
  Ceremony c = SetUpCeremony(server.port(), 1);
  WsFrom from;
  from.headers["User-Agent"] = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/131.0.0.0";
  WsClient screen(server.port(), from);
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  auto screens = Manage(server.port(), "user/preflight", {}).at("data").at("screens").as_array();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].at("browser"), "Chrome 131 · Windows");
  EXPECT_EQ(screens[0].at("address"), "127.0.0.1");
  EXPECT_EQ(screens[0].at("round_id").to_number<std::int64_t>(), c.round);
}

// Only a phone that scanned the test code is listed; what it reports is checked and bounded.
TEST(Preflight, PhoneTestListsThePhonesThatReachedTheServer) {
  ServerProcess server;
  std::string token(
      Manage(server.port(), "user/preflight", {}).at("data").at("probe_token").as_string());
  auto ping = HttpFrom(kPhone, server.port(), "GET", "/api/v1/probe?t=" + token).Json();
  EXPECT_EQ(ping.at("code"), 0);
  EXPECT_GT(ping.at("data").at("server_ms").to_number<std::int64_t>(), 0);

  struct Case {
    std::string token, rtt;
    bool accepted;
  } cases[] = {{token, "12.5", true},     {"", "12.5", false},
               {token + "x", "1", false}, {std::string(22, 'A'), "1", false},
               {token, "abc", false},     {token, "-1", false},
               {token, "1e9", false},     {token, "", false}};
  for (const auto& c : cases) {
    auto reply = Probe(server.port(), c.token, c.rtt);
    EXPECT_EQ(reply.at("code") == 0, c.accepted)
        << c.token << " " << c.rtt << json::serialize(reply);
  }
  auto listed = Manage(server.port(), "user/probes", {}).at("data").as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("address").as_string(), kPhone);
  EXPECT_EQ(listed[0].at("device"), "Chrome 120 · Pixel 7");
  EXPECT_EQ(listed[0].at("rtt_ms").to_number<double>(), 12.5);

  // However many phones report, the newest few are kept, newest first.
  for (int i = 0; i < 40; ++i) Probe(server.port(), token, std::to_string(i));
  listed = Manage(server.port(), "user/probes", {}).at("data").as_array();
  ASSERT_EQ(listed.size(), 32u);
  EXPECT_EQ(listed[0].at("rtt_ms").to_number<double>(), 39);
}

// Start with the machine: the Windows release keeps the user's start-up entry, only from this
// machine; elsewhere the page does not offer it.
TEST(Preflight, AutoStartOnlyWhereItApplies) {
  ServerProcess server;
  bool supported = Manage(server.port(), "user/preflight", {})
                       .at("data")
                       .at("autostart")
                       .at("supported")
                       .as_bool();
  // Refused in plain words; a server under lockdown already refuses other machines' calls.
  auto set = [&](const std::string& from, const std::string& on) -> boost::json::value {
    auto reply =
        HttpFrom(from, server.port(), "POST", "/api/v1/manage/contract/user/autostart",
                 Form({{"on", on}}), {{"Content-Type", "application/x-www-form-urlencoded"}});
    if (reply.status == 403) return {{"msg", "开机自动启动只能在运行服务器的电脑上设置"}};
    return reply.Json();
  };
  if (!supported) {
    EXPECT_EQ(set("127.0.0.1", "1").at("msg"), "只有 Windows 版支持开机自动启动");
    return;
  }
  EXPECT_EQ(set("127.0.0.7", "1").at("msg"), "开机自动启动只能在运行服务器的电脑上设置");
  EXPECT_EQ(set("127.0.0.1", "2").at("msg"), "on 必须是 1 或 0");
  // On, read back, off, and off again (nothing to remove is no error).
  for (const char* on : {"1", "0", "0"}) {
    auto reply = set("127.0.0.1", on);
    ASSERT_EQ(reply.at("code"), 0) << json::serialize(reply);
    EXPECT_EQ(reply.at("data").at("on").as_bool(), on[0] == '1');
    auto read = Manage(server.port(), "user/autostart", {});
    ASSERT_EQ(read.at("code"), 0) << json::serialize(read);
    EXPECT_EQ(read.at("data").at("on").as_bool(), on[0] == '1');
  }
}
