// What a guest on the event Wi-Fi with nothing but the shared key can do, replayed from other
// loopback addresses than the big screen's: under lockdown each pad proves its slot, and with
// or without it nothing a guest does outlives it or crowds out a real signer.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <thread>

#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"

using namespace testing_support;
namespace json = boost::json;

namespace {

const std::string kSigner = "127.0.0.2";  // a signer's phone
const std::string kGuest = "127.0.0.3";   // a guest who scanned nothing but knows the key

ServerProcess::Options With(std::map<std::string, std::string> env) {
  ServerProcess::Options o;
  o.env = std::move(env);
  return o;
}

std::map<std::int64_t, std::string> Tokens(unsigned short port, std::int64_t round) {
  auto reply = Manage(port, "contractClient/tokens?round_id=" + std::to_string(round), {});
  std::map<std::int64_t, std::string> out;
  for (const auto& t : reply.at("data").as_array())
    out[t.at("client_id").to_number<std::int64_t>()] = std::string(t.at("token").as_string());
  return out;
}

json::value Ask(WsClient& c, const std::string& cls, const std::string& type,
                json::object members = {}) {
  c.Request(cls, type, std::move(members));
  auto reply = c.ReceiveType(type);
  return reply ? *reply : json::value();
}

json::object Piece(std::int64_t pad, int n, std::size_t pad_bytes = 0) {
  return {{"client_id", pad},
          {"data", json::object{{"k", "s." + std::to_string(n)},
                                {"i", 0},
                                {"p", json::array{n, n, 0, 50}},
                                {"x", std::string(pad_bytes, 'x')}}}};
}

// Pieces the screen's catch-up gives per slot.
std::map<std::int64_t, std::size_t> CatchUp(WsClient& screen, const Ceremony& c) {
  screen.Request("ContractPc", "catchUp", {{"acid", c.acid}, {"round_id", c.round}});
  std::map<std::int64_t, std::size_t> out;
  while (auto m = screen.ReceiveJson()) {
    std::string type(m->at("route").at("type").as_string());
    if (type == "catchUpEnd") break;
    if (type == "catchUp")
      out[m->at("data").at("client_id").to_number<std::int64_t>()] +=
          m->at("data").at("pieces").as_array().size();
  }
  return out;
}

double Metric(unsigned short port, const std::string& name) {
  auto body = Http(port, "GET", "/metrics").body;
  auto at = body.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stod(body.substr(at + name.size() + 2));
}

}  // namespace

// Under lockdown a pad is what it proves: its slot's token, or a proven pad it follows. A
// guest with the key can neither bind a signer's slot, nor draw, reset, catch up, list the
// holders or push the signer out; the signer's ink stays whole.
TEST(JoinTokens, UnderLockdownOnlyTheSlotsTokenBindsIt) {
  ServerProcess s(With({{"EVENT_LOCKDOWN", "1"}}));
  Ceremony c = SetUpCeremony(s.port(), 2);
  auto tokens = Tokens(s.port(), c.round);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[c.pads[0]].size(), 22u);
  EXPECT_NE(tokens[c.pads[0]], tokens[c.pads[1]]);

  WsClient screen(s.port());
  ASSERT_EQ(Ask(screen, "ContractPc", "ini", {{"acid", c.acid}}).at("code"), 0);
  WsClient signer(s.port(), WsFrom{kSigner, {}});
  ASSERT_EQ(Ask(signer, "ContractH5", "ini").at("code"), 0);
  ASSERT_EQ(Ask(signer, "ContractH5", "bindClient",
                {{"client_id", c.pads[0]}, {"token", tokens[c.pads[0]]}})
                .at("code"),
            0);
  for (int i = 0; i < 8; ++i) signer.Request("ContractH5", "write", Piece(c.pads[0], i));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(screen.ReceiveType("write"));

  WsClient guest(s.port(), WsFrom{kGuest, {}});
  EXPECT_EQ(Ask(guest, "ContractH5", "getActive").at("code"), 0);  // ini and ping stay open
  EXPECT_EQ(Ask(guest, "ContractH5", "ini").at("code"), 0);
  for (const json::object& bind :
       {json::object{{"client_id", c.pads[0]}},
        json::object{{"client_id", c.pads[0]}, {"token", tokens[c.pads[1]]}},
        json::object{{"client_id", c.pads[0]}, {"token", "AAAAAAAAAAAAAAAAAAAAAA"}}}) {
    auto r = Ask(guest, "ContractH5", "bindClient", bind);
    EXPECT_EQ(r.at("code"), -1);
    EXPECT_EQ(r.at("msg"), "签字板凭证无效");
  }
  EXPECT_EQ(Ask(guest, "ContractH5", "write", Piece(c.pads[0], 99)).at("code"), -1);
  EXPECT_EQ(Ask(guest, "ContractH5", "reset", {{"client_id", c.pads[0]}}).at("code"), -1);
  EXPECT_EQ(Ask(guest, "ContractH5", "catchUp", {{"client_id", c.pads[0]}}).at("code"), -1);
  EXPECT_EQ(Ask(guest, "ContractH5", "slots", {{"client_ids", json::array{c.pads[0]}}}).at("msg"),
            "签字板凭证无效");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Ask(guest, "ContractH5", "slots",
                  {{"client_ids", json::array{c.pads[0]}}, {"take", c.pads[0]}})
                  .at("code"),
              -1);
  }
  EXPECT_TRUE(signer.Silent());  // never told it was replaced
  EXPECT_TRUE(screen.Silent());
  EXPECT_EQ(CatchUp(screen, c)[c.pads[0]], 8u);
  EXPECT_TRUE(s.OutputHas("websocket请求拒绝:127.0.0.3 /ContractH5/bindClient"));

  // The signer's new phone, scanning the slot's code again, takes it over.
  WsClient phone(s.port(), WsFrom{kSigner, {}});
  ASSERT_EQ(Ask(phone, "ContractH5", "ini").at("code"), 0);
  auto took = Ask(
      phone, "ContractH5", "slots",
      {{"client_ids", json::array{c.pads[0]}}, {"take", c.pads[0]}, {"token", tokens[c.pads[0]]}});
  EXPECT_EQ(took.at("code"), 0);
  EXPECT_TRUE(signer.ReceiveType("replaced"));

  // The next round: the proven phone follows its signer without a token of the new slot; the
  // guest cannot.
  std::int64_t next_pad = CreatePad(s.port(), c.acid, "乙方");
  auto fields = PadFields(c.acid, "乙方");
  fields["id"] = std::to_string(next_pad);
  fields["follow_client_id"] = std::to_string(c.pads[0]);
  ASSERT_EQ(Manage(s.port(), "contractClient/edit", fields).at("code"), 0);
  std::int64_t round2 = CreateRound(s.port(), c.acid, "第二轮", 2, {next_pad});
  ASSERT_EQ(
      Ask(screen, "ContractPc", "nextRound", {{"acid", c.acid}, {"round_id", round2}}).at("code"),
      0);
  EXPECT_EQ(Ask(signer, "ContractH5", "bindClient", {{"client_id", next_pad}}).at("code"), 0);
  EXPECT_EQ(Ask(guest, "ContractH5", "bindClient", {{"client_id", next_pad}}).at("code"), -1);
}

// Without lockdown the protocol stays as it was for clients that send no token.
TEST(JoinTokens, WithoutLockdownATokenIsOptional) {
  ServerProcess s;
  Ceremony c = SetUpCeremony(s.port(), 1);
  WsClient screen(s.port()), pad(s.port(), WsFrom{kGuest, {}});
  ASSERT_EQ(Ask(screen, "ContractPc", "ini", {{"acid", c.acid}}).at("code"), 0);
  EXPECT_EQ(Ask(pad, "ContractH5", "bindClient", {{"client_id", c.pads[0]}}).at("code"), 0);
  EXPECT_EQ(
      Ask(pad, "ContractH5", "bindClient", {{"client_id", c.pads[0]}, {"token", "bad"}}).at("code"),
      0);
}

// The switch in the console: from this machine only, kept across a restart, and it turns the
// same guards on as EVENT_LOCKDOWN.
TEST(JoinTokens, LockdownSwitchIsStoredAndFromThisMachineOnly) {
  ServerProcess::Options o;
  auto first = std::make_unique<ServerProcess>(o);
  auto elsewhere = HttpFrom(kGuest, first->port(), "POST", "/api/v1/manage/contract/user/lockdown",
                            Form({{"on", "1"}}));
  EXPECT_EQ(elsewhere.Json().at("msg"), "只能在运行服务器的电脑上切换活动锁定");
  auto on = Manage(first->port(), "user/lockdown", {{"on", "1"}});
  ASSERT_EQ(on.at("code"), 0) << json::serialize(on);
  EXPECT_EQ(on.at("data").at("event_lockdown"), true);
  EXPECT_EQ(on.at("data").at("lockdown_forced"), false);
  EXPECT_EQ(on.at("data").at("may_switch"), true);
  Ceremony c = SetUpCeremony(first->port(), 1);
  WsClient screen(first->port());
  ASSERT_EQ(Ask(screen, "ContractPc", "ini", {{"acid", c.acid}}).at("code"), 0);
  WsClient guest(first->port(), WsFrom{kGuest, {}});
  EXPECT_EQ(Ask(guest, "ContractH5", "bindClient", {{"client_id", c.pads[0]}}).at("code"), -1);
  // Management from elsewhere is this machine's only.
  EXPECT_EQ(HttpFrom(kGuest, first->port(), "GET", "/api/v1/manage/contract/user/security").status,
            403u);

  o.app_data = first->app_data();
  first->Stop();
  ServerProcess again(o);
  auto security = Manage(again.port(), "user/security", {});
  EXPECT_EQ(security.at("data").at("event_lockdown"), true);
  EXPECT_EQ(Manage(again.port(), "user/lockdown", {{"on", "0"}}).at("data").at("event_lockdown"),
            false);

  ServerProcess forced(With({{"EVENT_LOCKDOWN", "1"}}));
  auto f = Manage(forced.port(), "user/lockdown", {{"on", "0"}});
  EXPECT_EQ(f.at("data").at("event_lockdown"), true);
  EXPECT_EQ(f.at("data").at("lockdown_forced"), true);
}

// Binding markers go with the connection that held them, rooms with the pads that left them,
// and made-up slots keep no ink and show on no list: whatever a guest did, the next round's
// pads bind and the real signer's ink is kept whole.
TEST(SharedBounds, NothingAGuestDoesOutlivesIt) {
  ServerProcess s;
  Ceremony c = SetUpCeremony(s.port(), 2);
  WsClient screen(s.port());
  ASSERT_EQ(Ask(screen, "ContractPc", "ini", {{"acid", c.acid}}).at("code"), 0);
  double rooms_before = Metric(s.port(), "contract_rooms");
  {
    WsClient guest(s.port(), WsFrom{kGuest, {}});
    // 10,001 made-up ids on one connection (the cap is 10,000), sent without waiting.
    for (int i = 0; i < 10001; ++i)
      guest.Request("ContractH5", "bindClient", {{"client_id", 900000 + i}});
    std::size_t ok = 0;
    for (int i = 0; i < 10001; ++i) {
      auto r = guest.ReceiveType("bindClient", std::chrono::seconds(30));
      ASSERT_TRUE(r);
      ok += r->at("code") == 0;
    }
    EXPECT_EQ(ok, 10001u);
    EXPECT_EQ(Metric(s.port(), "contract_pad_bindings"), 1);
    // bind / ini / unbind cycles leave no room behind.
    for (int i = 0; i < 200; ++i) {
      guest.Request("ContractH5", "bindClient", {{"client_id", 800000 + i}});
      guest.Request("ContractH5", "ini");
      guest.Request("ContractH5", "unbind", {{"client_id", 800000 + i}});
    }
    ASSERT_TRUE(guest.ReceiveType("unbind", std::chrono::seconds(30)));
    for (int i = 0; i < 199; ++i) ASSERT_TRUE(guest.ReceiveType("unbind"));
    EXPECT_LE(Metric(s.port(), "contract_rooms"), rooms_before + 1);
    // Made-up slots: relayed as the protocol says, kept nowhere, listed nowhere.
    for (int slot = 0; slot < 7; ++slot) {
      guest.Request("ContractH5", "write", Piece(700000 + slot, 1, 1000));
      ASSERT_TRUE(screen.ReceiveType("write"));
    }
    auto slots = Ask(guest, "ContractH5", "slots",
                     {{"client_ids", json::array{700000, c.pads[0], c.pads[1]}}});
    EXPECT_EQ(slots.at("data").at("slots").as_array().size(), 2u) << json::serialize(slots);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Metric(s.port(), "contract_pad_bindings"), 0);
  EXPECT_LE(Metric(s.port(), "contract_rooms"), rooms_before);

  WsClient signer(s.port(), WsFrom{kSigner, {}});
  ASSERT_EQ(Ask(signer, "ContractH5", "ini").at("code"), 0);
  ASSERT_EQ(Ask(signer, "ContractH5", "bindClient", {{"client_id", c.pads[1]}}).at("code"), 0);
  for (int i = 0; i < 10; ++i) signer.Request("ContractH5", "write", Piece(c.pads[1], i));
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(screen.ReceiveType("write"));
  auto kept = CatchUp(screen, c);
  EXPECT_EQ(kept, (std::map<std::int64_t, std::size_t>{{c.pads[1], 10}}));
  auto board = Manage(s.port(), "live/board", {});
  for (const auto& slot : board.at("data").at("slots").as_array()) {
    if (slot.at("client_id") == c.pads[1]) {
      EXPECT_EQ(slot.at("relayed"), 10);
    }
  }
}

// Peers that ask for catch-ups and never read: one catch-up in flight each, and all of them
// together within the server's send budget.
TEST(SharedBounds, CatchUpsOfPeersThatDoNotReadStayWithinTheBudget) {
  constexpr std::uint64_t kBudget = 6 * 1024 * 1024;
  ServerProcess s(With({{"SEND_BUDGET_TOTAL", std::to_string(kBudget)}}));
  Ceremony c = SetUpCeremony(s.port(), 4);
  {
    // The round's ink is written while no screen watches (a screen that does not read would
    // hold it all in its outbox).
    WsClient opener(s.port());
    ASSERT_EQ(Ask(opener, "ContractPc", "ini", {{"acid", c.acid}}).at("code"), 0);
  }
  {
    WsClient pad(s.port());
    // About 3 MB of ink in the round, sent without waiting for the screen.
    for (std::int64_t p : c.pads)
      for (int i = 0; i < 700; ++i) pad.Request("ContractH5", "write", Piece(p, i, 1000));
    ASSERT_EQ(Ask(pad, "ContractH5", "getActive").at("code"), 0);
  }
  std::vector<std::unique_ptr<WsClient>> peers;
  for (int i = 0; i < 10; ++i) {
    peers.push_back(std::make_unique<WsClient>(
        s.port(), WsFrom{"127.0.0." + std::to_string(10 + i), {}, 4096}));
    for (int n = 0; n < 11; ++n)
      peers.back()->Request("ContractPc", "catchUp", {{"acid", c.acid}, {"round_id", c.round}});
  }
  EXPECT_TRUE(s.OutputHas("catch-up still unsent"));
  EXPECT_TRUE(s.OutputHas("server send budget reached"));
  EXPECT_LE(Metric(s.port(), "contract_outbox_bytes"), double(kBudget + 256 * 1024));
  peers.clear();
  // A screen that reads still catches up once the peers are gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  WsClient screen(s.port());
  ASSERT_EQ(Ask(screen, "ContractPc", "ini", {{"acid", c.acid}}).at("code"), 0);
  auto kept = CatchUp(screen, c);
  EXPECT_EQ(kept.size(), 4u);
}

// One address cannot hold every connection; this machine and other addresses go on.
TEST(SharedBounds, ConnectionsPerAddressAreCapped) {
  ServerProcess s(With({{"MAX_CONNECTIONS_PER_ADDRESS", "8"}}));
  boost::asio::io_context io;
  auto open = [&](const std::string& from) {
    auto sock = std::make_unique<boost::asio::ip::tcp::socket>(io);
    sock->open(boost::asio::ip::tcp::v4());
    sock->bind({boost::asio::ip::make_address(from), 0});
    sock->connect({boost::asio::ip::make_address("127.0.0.1"), s.port()});
    return sock;
  };
  auto closed_at_once = [](boost::asio::ip::tcp::socket& sock) {
    char byte;
    boost::system::error_code ec;
    sock.non_blocking(false);
    struct timeval tv {
      2, 0
    };
    setsockopt(sock.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sock.read_some(boost::asio::buffer(&byte, 1), ec);
    return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  };
  std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> held;
  for (int i = 0; i < 8; ++i) held.push_back(open(kGuest));
  auto ninth = open(kGuest);
  EXPECT_TRUE(closed_at_once(*ninth));
  EXPECT_TRUE(s.OutputHas("连接数已达上限,拒绝连接:127.0.0.3"));
  EXPECT_EQ(HttpFrom(kSigner, s.port(), "GET", "/html").status, 200u);
  EXPECT_EQ(Http(s.port(), "GET", "/html").status, 200u);
  WsClient screen(s.port());  // the big screen on this machine
  held.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(HttpFrom(kGuest, s.port(), "GET", "/html").status, 200u);
}

// A page whose name was made to resolve to this server, an older browser following a link of
// another site, and (under lockdown) a page of another origin opening the socket.
TEST(BrowserGuards, RebindingRefererAndForeignOrigins) {
  ServerProcess s(With({{"MANAGE_HOSTS", "Screen-PC.local"}}));
  std::string port = std::to_string(s.port());
  const std::string list = "/api/v1/manage/contract/active/getList?page=1&limit=10";
  const std::map<std::string, std::string> same = {
      {"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Mode", "cors"}, {"Sec-Fetch-Dest", "empty"}};
  struct Case {
    std::string host;
    unsigned status;
  } hosts[] = {{"evil.example:" + port, 403},    {"127.0.0.1:" + port, 200},
               {"localhost:" + port, 200},       {"[::1]:" + port, 200},
               {"screen-pc.local:" + port, 200}, {"192.168.1.20", 200},
               {"evil.example.:" + port, 403}};
  for (const auto& h : hosts) {
    auto headers = same;
    headers["Host"] = h.host;
    EXPECT_EQ(Http(s.port(), "GET", list, "", headers).status, h.status) << h.host;
  }
  EXPECT_EQ(Http(s.port(), "GET", "/metrics", "", {{"Host", "evil.example"}}).status, 403u);

  std::int64_t acid = CreateActivity(s.port(), "gala");
  std::string del = "/api/v1/manage/contract/active/del?acid=" + std::to_string(acid);
  const std::string host = "127.0.0.1:" + port;
  EXPECT_EQ(
      Http(s.port(), "GET", del, "", {{"Host", host}, {"Referer", "http://evil.example/page"}})
          .status,
      403u);
  EXPECT_EQ(Manage(s.port(), "active/detail?acid=" + std::to_string(acid), {}).at("data").at("id"),
            acid);
  EXPECT_EQ(
      Http(s.port(), "GET", list, "", {{"Host", host}, {"Referer", "http://" + host + "/html"}})
          .status,
      200u);

  auto upgrade = [&](unsigned short p, const std::string& origin) {
    std::string raw =
        "GET /contract HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(p) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    if (!origin.empty()) raw += "Origin: " + origin + "\r\n";
    return HttpRaw(p, raw + "\r\n").status;
  };
  EXPECT_EQ(upgrade(s.port(), "http://evil.example"), 101u);  // without lockdown, as before
  ServerProcess locked(
      With({{"EVENT_LOCKDOWN", "1"}, {"MANAGE_ORIGINS", "http://console.example"}}));
  std::string own = "http://127.0.0.1:" + std::to_string(locked.port());
  EXPECT_EQ(upgrade(locked.port(), "http://evil.example"), 403u);
  EXPECT_EQ(upgrade(locked.port(), own), 101u);
  EXPECT_EQ(upgrade(locked.port(), ""), 101u);
  EXPECT_EQ(upgrade(locked.port(), "http://console.example"), 101u);
  EXPECT_TRUE(locked.OutputHas("websocket连接拒绝:127.0.0.1"));
}
