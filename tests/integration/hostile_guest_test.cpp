// What a guest with the key, or a page open in the operator's browser, must not be able to do.
#include <gtest/gtest.h>

#include <fstream>

#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"

using namespace testing_support;
namespace json = boost::json;

namespace {

const std::string kList = "/api/v1/manage/contract/active/getList?page=1&limit=10";

ServerProcess::Options With(std::map<std::string, std::string> env) {
  ServerProcess::Options o;
  o.env = std::move(env);
  return o;
}

bool ActivityExists(unsigned short port, std::int64_t acid) {
  auto d = Manage(port, "active/detail?acid=" + std::to_string(acid), {});
  return d.at("code") == 0 && d.at("data").at("id") == acid;
}

// A pad that has fetched the current round and bound itself to slot `pad`.
void BindPad(WsClient& pad, const std::string& pad_id) {
  pad.Request("ContractH5", "ini");
  ASSERT_TRUE(pad.ReceiveType("ini"));
  pad.Request("ContractH5", "bindClient", {{"client_id", pad_id}});
  auto bound = pad.ReceiveType("bindClient");
  ASSERT_TRUE(bound);
  ASSERT_EQ(bound->at("code"), 0) << json::serialize(*bound);
}

json::object Stroke(std::int64_t pad) {
  return {{"client_id", pad}, {"data", json::object{{"k", "x.1"}, {"i", 0}}}};
}

}  // namespace

// A browser loads the API as an image, a script or a frame when a page tells it to: never the
// operator's intent. Plain clients (no fetch metadata) and deliberate fetches go on.
TEST(FetchMetadata, RequestsABrowserMadeByAccidentAreRefused) {
  ServerProcess s;
  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    unsigned status;
  } cases[] = {
      {"curl", {}, 200},
      {"same-origin fetch",
       {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}},
       200},
      {"address bar",
       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}},
       200},
      {"own page's <img>",
       {{"Sec-Fetch-Site", "same-origin"},
        {"Sec-Fetch-Mode", "no-cors"},
        {"Sec-Fetch-Dest", "image"}},
       403},
      {"<script>", {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "script"}}, 403},
      {"<iframe>", {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "iframe"}}, 403},
      {"stylesheet", {{"Sec-Fetch-Dest", "style"}}, 403},
      {"form from another site",
       {{"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Dest", "document"}},
       403},
      {"another port of this host",
       {{"Sec-Fetch-Site", "same-site"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Dest", "document"}},
       403},
      {"no-cors fetch from another site",
       {{"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Mode", "no-cors"},
        {"Sec-Fetch-Dest", "empty"},
        {"Origin", "http://evil.example"}},
       403},
      // Without MANAGE_ORIGINS, a cross-origin page client keeps working as before.
      {"cors fetch from another site",
       {{"Sec-Fetch-Site", "cross-site"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Dest", "empty"},
        {"Origin", "http://other.example"}},
       200},
  };
  for (const auto& c : cases) {
    auto r = Http(s.port(), "GET", kList, "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
  }
  EXPECT_EQ(Http(s.port(), "GET", kList, "", {{"Origin", "http://other.example"}})
                .Header("access-control-allow-origin"),
            "*");

  // The attack itself: an <img> that deletes an activity changes nothing, and is logged.
  std::int64_t acid = CreateActivity(s.port(), "gala");
  auto img =
      Http(s.port(), "GET", "/api/v1/manage/contract/active/del?acid=" + std::to_string(acid), "",
           {{"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Dest", "image"}});
  EXPECT_EQ(img.status, 403u);
  EXPECT_TRUE(ActivityExists(s.port(), acid));
  EXPECT_TRUE(s.OutputHas("管理接口拒绝访问:127.0.0.1")) << s.Output();
  // Pages and uploads are not management calls.
  EXPECT_EQ(Http(s.port(), "GET", "/html", "", {{"Sec-Fetch-Dest", "iframe"}}).status, 200u);
}

// MANAGE_ORIGINS: only listed origins may call from another origin, and CORS names them.
TEST(FetchMetadata, ManageOriginsLimitsCrossOriginCallers) {
  ServerProcess s(With({{"MANAGE_ORIGINS", "http://Console.example:8080/"}}));
  auto cors = [](const std::string& origin) {
    return std::map<std::string, std::string>{{"Origin", origin},
                                              {"Sec-Fetch-Site", "cross-site"},
                                              {"Sec-Fetch-Mode", "cors"},
                                              {"Sec-Fetch-Dest", "empty"}};
  };
  auto listed = Http(s.port(), "GET", kList, "", cors("http://console.example:8080"));
  EXPECT_EQ(listed.status, 200u);
  EXPECT_EQ(listed.Header("access-control-allow-origin"), "http://console.example:8080");
  EXPECT_EQ(Http(s.port(), "GET", kList, "", cors("http://evil.example")).status, 403u);
  // Older browsers send no fetch metadata, only Origin.
  EXPECT_EQ(Http(s.port(), "GET", kList, "", {{"Origin", "http://evil.example"}}).status, 403u);
  std::string own = "http://127.0.0.1:" + std::to_string(s.port());
  auto same = Http(s.port(), "GET", kList, "",
                   {{"Origin", own}, {"Host", "127.0.0.1:" + std::to_string(s.port())}});
  EXPECT_EQ(same.status, 200u);
  EXPECT_EQ(same.Header("access-control-allow-origin"), "");
  auto preflight = Http(s.port(), "OPTIONS", kList, "", cors("http://console.example:8080"));
  EXPECT_EQ(preflight.status, 204u);
  EXPECT_EQ(preflight.Header("access-control-allow-origin"), "http://console.example:8080");
}

// Settings that read as "allow everyone" by accident, or not at all, stop the start.
TEST(SafetySettings, InvalidValuesStopTheStart) {
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {{"MANAGE_ALLOW", ","},         {"SCREEN_ALLOW", " , "},
               {"SCREEN_ALLOW", "screen-pc"}, {"MANAGE_ORIGINS", "console.example"},
               {"MANAGE_ORIGINS", ","},       {"EVENT_LOCKDOWN", "maybe"},
               {"PAD_BINDING_REQUIRED", "2"}, {"SCREEN_ALLOW", " "},
               {"MANAGE_ALLOW", "  "},        {"MANAGE_HOSTS", "a b"},
               {"MAX_CONNECTIONS_PER_ADDRESS", "0"}, {"SEND_BUDGET_TOTAL", "lots"}};
  for (const auto& c : cases) {
    ServerProcess s(With({{c.name, c.value}}));
    EXPECT_EQ(s.Wait(5000), 2) << c.name << "=" << c.value;
    EXPECT_NE(s.Output().find(c.name), std::string::npos) << s.Output();
  }
}

// SCREEN_ALLOW: the big screen's commands (which write to the store) only from its addresses.
TEST(ScreenAllow, OtherAddressesCannotActAsTheBigScreen) {
  for (const char* allow : {"10.9.9.9", "127.0.0.1"}) {
    bool refused = std::string(allow) == "10.9.9.9";
    ServerProcess s(With({{"SCREEN_ALLOW", allow}}));
    Ceremony c = SetUpCeremony(s.port(), 1);
    WsClient screen(s.port());
    screen.Request("ContractPc", "ini", {{"acid", c.acid}});
    EXPECT_EQ(screen.ReceiveType("ini")->at("code"), refused ? -1 : 0) << allow;
    screen.Request("ContractPc", "over",
                   {{"acid", c.acid},
                    {"round_id", c.round},
                    {"contract_img", "upload/c.png"},
                    {"sign_img_arr", json::array{}}});
    auto over = screen.ReceiveType("over");
    ASSERT_TRUE(over) << allow;
    EXPECT_EQ(over->at("code"), refused ? -1 : 0) << allow;
    auto round = Manage(s.port(), "contractRound/detail?id=" + std::to_string(c.round), {});
    EXPECT_EQ(round.at("data").at("contract_img"), refused ? "" : "upload/c.png") << allow;
    // Pads are not limited by it.
    WsClient pad(s.port());
    pad.Request("ContractH5", "getActive");
    EXPECT_EQ(pad.ReceiveType("getActive")->at("code"), 0);
    if (refused) {
      EXPECT_EQ(over->at("msg"), "无权发送大屏指令");
      EXPECT_TRUE(s.OutputHas("websocket请求拒绝:127.0.0.1 /ContractPc/over"));
    }
  }
}

// With MANAGE_ALLOW, the upload folder's listing (every stored signature) follows it; the
// files stay readable for the pads.
TEST(ScreenAllow, UploadListingFollowsManageAllow) {
  ServerProcess s(With({{"MANAGE_ALLOW", "10.9.9.9"}}));
  std::filesystem::create_directories(s.upload_dir());
  std::ofstream(s.upload_dir() / "bg.png") << "png";
  EXPECT_EQ(Http(s.port(), "GET", "/upload/").status, 403u);
  EXPECT_EQ(Http(s.port(), "GET", "/upload/bg.png").body, "png");
  ServerProcess open;
  EXPECT_EQ(Http(open.port(), "GET", "/upload/").status, 200u);
}

// PAD_BINDING_REQUIRED: strokes, resets and delays for a slot come only from its bound pad.
TEST(PadBinding, OnlyTheSlotsPadDrawsInItsBox) {
  ServerProcess s(With({{"PAD_BINDING_REQUIRED", "1"}}));
  Ceremony c = SetUpCeremony(s.port(), 2);
  WsClient screen(s.port());
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  std::string slot1 = std::to_string(c.pads[0]);

  WsClient owner(s.port()), stranger(s.port()), padded(s.port());
  BindPad(owner, slot1);
  BindPad(stranger, std::to_string(c.pads[1]));
  BindPad(padded, "0" + slot1);  // the same number in another text holds no slot

  json::object delay{
      {"acid", c.acid}, {"round_id", c.round}, {"client_id", c.pads[0]}, {"delay", 12}};
  for (WsClient* guest : {&stranger, &padded}) {
    guest->Request("ContractH5", "write", Stroke(c.pads[0]));
    auto w = guest->ReceiveType("write");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->at("code"), -1);
    EXPECT_EQ(w->at("msg"), "未绑定该签字板,不能写入");
    guest->Request("ContractH5", "reset", {{"client_id", c.pads[0]}});
    EXPECT_EQ(guest->ReceiveType("reset")->at("code"), -1);
    guest->Request("ContractH5", "delay", delay);
    EXPECT_EQ(guest->ReceiveType("delay")->at("code"), -1);
  }
  EXPECT_TRUE(screen.Silent());

  owner.Request("ContractH5", "write", Stroke(c.pads[0]));
  auto relayed = screen.ReceiveType("write");
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->at("data").at("client_id"), c.pads[0]);
  owner.Request("ContractH5", "reset", {{"client_id", c.pads[0]}});
  EXPECT_TRUE(screen.ReceiveType("reset"));
  owner.Request("ContractH5", "delay", delay);
  EXPECT_TRUE(screen.ReceiveType("delay"));
  EXPECT_TRUE(owner.Silent());  // relays answer nobody but the screens
}

// Without the switch, the protocol relays a stroke from anyone, as page clients may expect.
TEST(PadBinding, OffByDefault) {
  ServerProcess s;
  Ceremony c = SetUpCeremony(s.port(), 1);
  WsClient screen(s.port()), guest(s.port());
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  guest.Request("ContractH5", "write", Stroke(c.pads[0]));
  EXPECT_TRUE(screen.ReceiveType("write"));
}

// Ids that name rooms and cache entries are bounded; the text of a good one is kept as sent.
TEST(SessionState, LongIdsCreateNothing) {
  ServerProcess s;
  Ceremony c = SetUpCeremony(s.port(), 1);
  WsClient screen(s.port()), pad(s.port());
  screen.Request("ContractPc", "ini", {{"acid", std::to_string(c.acid)}});
  ASSERT_TRUE(screen.ReceiveType("ini"));

  std::string padded = std::string(20, '0') + std::to_string(c.acid);  // 21+ characters
  screen.Request("ContractPc", "ini", {{"acid", padded}});
  auto refused = screen.ReceiveType("ini");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->at("code"), -1);
  EXPECT_EQ(refused->at("msg"), "id过长");
  // The current activity is still the one the screen opened.
  pad.Request("ContractH5", "getActive");
  EXPECT_EQ(pad.ReceiveType("getActive")->at("data").at("active_name"), "Signing gala");

  std::string twenty =
      std::string(20 - std::to_string(c.acid).size(), '0') + std::to_string(c.acid);
  screen.Request("ContractPc", "ini", {{"acid", twenty}});
  EXPECT_EQ(screen.ReceiveType("ini")->at("code"), 0);

  pad.Request("ContractH5", "ini");
  ASSERT_TRUE(pad.ReceiveType("ini"));
  pad.Request("ContractH5", "bindClient", {{"client_id", std::string(1400, '7')}});
  auto bind = pad.ReceiveType("bindClient");
  ASSERT_TRUE(bind);
  EXPECT_EQ(bind->at("code"), -1);
  EXPECT_EQ(bind->at("msg"), "id过长");
}

// The log keeps a few hundred bytes of a screen command's body, not all of it.
TEST(LogVolume, LoggedBodiesAreCut) {
  ServerProcess s;
  WsClient screen(s.port());
  std::string marker = "BODYSTART" + std::string(1000, 'x') + "TAILMARK";
  screen.Request("ContractPc", "reConnect", {{"acid", 1}, {"pad", marker}});  // no round_id
  ASSERT_TRUE(screen.ReceiveType("reConnect"));
  ASSERT_TRUE(s.OutputHas("BODYSTART"));
  EXPECT_EQ(s.Output().find("TAILMARK"), std::string::npos);
  EXPECT_TRUE(s.OutputHas("bytes)"));
}

// EVENT_LOCKDOWN: one switch, the safe set; the console can read what is in force.
TEST(EventLockdown, TurnsOnTheSafeSet) {
  ServerProcess s(With({{"EVENT_LOCKDOWN", "1"}}));
  auto security = Manage(s.port(), "user/security", {});
  ASSERT_EQ(security.at("code"), 0);
  EXPECT_EQ(
      json::serialize(security.at("data")),
      R"({"event_lockdown":true,"pad_binding_required":true,"manage_allow":["127.0.0.1","::1"],)"
      R"("screen_allow":["127.0.0.1","::1"],"manage_origins":[],"lockdown_forced":true,)"
      R"("lockdown_switch":false,"may_switch":true})");
  // Cross-origin pages are refused unless listed.
  EXPECT_EQ(Http(s.port(), "GET", kList, "",
                 {{"Origin", "http://evil.example"},
                  {"Sec-Fetch-Site", "cross-site"},
                  {"Sec-Fetch-Mode", "cors"},
                  {"Sec-Fetch-Dest", "empty"}})
                .status,
            403u);
  Ceremony c = SetUpCeremony(s.port(), 1);
  WsClient screen(s.port()), guest(s.port());
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  guest.Request("ContractH5", "write", Stroke(c.pads[0]));
  EXPECT_EQ(guest.ReceiveType("write")->at("code"), -1);

  ServerProcess plain;
  EXPECT_EQ(json::serialize(Manage(plain.port(), "user/security", {}).at("data")),
            R"({"event_lockdown":false,"pad_binding_required":false,"manage_allow":[],)"
            R"("screen_allow":[],"manage_origins":[],"lockdown_forced":false,)"
            R"("lockdown_switch":false,"may_switch":true})");
}
