/*
 * Plays big screens (ContractPc) and signing pads (ContractH5) against a running server and checks
 * what each side receives. A screen's ini makes an activity current, and pads, whose ini names no
 * activity, follow it; cases that depend on the current activity therefore send the screen's ini
 * and read its answer before a pad speaks. Commands sent by one side are mostly checked on the
 * other side's connection, with Silent proving who is not told. Connections have no order between
 * them, so reading an answer is also what fixes the order of steps.
 */
#include "support/ceremony.hpp"

#include <gtest/gtest.h>

#include "support/clients.hpp"
#include "support/plain_server_suite.hpp"
#include "support/server_process.hpp"

using namespace testing_support;
namespace json = boost::json;

namespace {

// Joins the two route members of a message, so {"class":"ContractPc","type":"nextRound"} gives
// "ContractPc/nextRound"; at() throws if either is missing.
std::string Route(const json::value& v) {
  return std::string(v.at("route").at("class").as_string()) + "/" +
         std::string(v.at("route").at("type").as_string());
}

}  // namespace

// One ceremony from opening to second round. The numbered steps build on each other: the bindings
// of step 2 decide who hears step 4, and step 5 finishes the round that the refused clearSign
// needs.
TEST(Ceremony, EndToEnd) {
  ServerProcess server;
  auto p = server.port();
  Ceremony c = SetUpCeremony(p, 2);
  // This round sorts after the ceremony's own and gets a pad of its own, so ini reports it as next
  // and leaves last empty.
  std::int64_t round2 = CreateRound(p, c.acid, "Round two", 2, {CreatePad(p, c.acid, "signer 3")});

  // 1. A big screen (and a second one) initialise the activity.
  WsClient screen(p), screen2(p);
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  auto ini = screen.ReceiveJson();
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->at("code"), 0);
  EXPECT_EQ(ini->at("msg"), "");
  EXPECT_EQ(ini->at("data").at("round").at("id"), c.round);
  EXPECT_EQ(ini->at("data").at("client").as_array().size(), 2u);
  // The neighbouring round ids are text while round.id is a number. JSON equality compares kinds
  // too, so a numeric 12 would not match "12".
  EXPECT_EQ(ini->at("data").at("next"), std::to_string(round2).c_str());
  EXPECT_EQ(ini->at("data").at("last"), "");
  EXPECT_TRUE(ini->at("data").at("roundArr").is_null());
  EXPECT_EQ(ini->at("data").at("client_setting").at("sign_mode"), "1");
  EXPECT_EQ(ini->at("data").at("client_setting").at("client_name_on"), "");
  // The acid goes as text here and as a number above; both must mean the same activity, which the
  // first screen proves by receiving this ini answer as well.
  screen2.Request("ContractPc", "ini", {{"acid", std::to_string(c.acid)}});
  ASSERT_TRUE(screen2.ReceiveType("ini"));
  ASSERT_TRUE(screen.ReceiveType("ini"));  // both screens share the room

  // 2. Two pads: getActive, ini, bindClient.
  WsClient pad1(p), pad2(p);
  for (auto [pad, id] : {std::pair{&pad1, c.pads[0]}, std::pair{&pad2, c.pads[1]}}) {
    pad->Request("ContractH5", "getActive");
    auto active = pad->ReceiveJson();
    ASSERT_TRUE(active);
    EXPECT_EQ(json::serialize(active->at("data")),
              R"({"active_name":"Signing gala","h5":"","pc":""})");
    pad->Request("ContractH5", "ini");
    auto pini = pad->ReceiveJson();
    ASSERT_TRUE(pini);
    EXPECT_EQ(pini->at("msg"), "success");
    // The screen's ini above reads "" for this same setting, so the two answers are not
    // interchangeable.
    EXPECT_EQ(pini->at("data").at("client_setting").at("client_name_on"), "1");
    pad->Request("ContractH5", "bindClient", {{"client_id", id}});
    auto bound = pad->ReceiveJson();
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->at("data").is_null());
  }

  // 3. Strokes arrive in order with the exact envelope bytes.
  for (int i = 0; i < 20; ++i) {
    // json::parse turns 1.50 into a double, so its trailing zero is lost before the server sees
    // it, but it keeps y ahead of x. The relayed text below has x first. Neither the activity nor
    // the round is sent; the server adds both.
    pad1.Request("ContractH5", "write",
                 {{"client_id", c.pads[0]},
                  {"data", json::parse(R"({"y":1.50,"x":)" + std::to_string(i) + "}")}});
  }
  // Receive takes the next frame whatever its type, so nothing older may still be queued on this
  // screen. That is why step 1 reads the ini answer caused by the second screen.
  for (int i = 0; i < 20; ++i) {
    auto text = screen.Receive();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"code":0,"count":0,"msg":"success","data":{"acid":)" +
                         std::to_string(c.acid) + R"(,"round_id":)" + std::to_string(c.round) +
                         R"(,"client_id":)" + std::to_string(c.pads[0]) + R"(,"data":{"x":)" +
                         std::to_string(i) +
                         R"(,"y":1.5}},"route":{"class":"ContractH5","type":"write"}})");
  }
  EXPECT_TRUE(pad1.Silent(std::chrono::milliseconds(200)));  // no reply to the writer

  // 4. clearSign of one pad.
  screen.Request("ContractPc", "clearSign",
                 {{"acid", c.acid}, {"round_id", c.round}, {"client_id", c.pads[1]}});
  auto cleared = screen.ReceiveType("clearSign");
  ASSERT_TRUE(cleared);
  // The request names pads[1], so the pad bound to it is told and pad1 stays silent below.
  auto pad_note = pad2.ReceiveType("clearSign");
  ASSERT_TRUE(pad_note);
  EXPECT_EQ(pad_note->at("data"), "");
  EXPECT_TRUE(pad1.Silent(std::chrono::milliseconds(200)));

  // 5. over stores the images and finishes the round; 6. the pads are told after the screens.
  screen.Request(
      "ContractPc", "over",
      {{"acid", c.acid},
       {"round_id", c.round},
       {"contract_img", "upload/contract.png"},
       {"sign_img_arr",
        json::array{json::object{{"id", c.pads[0]}, {"sign_img", "upload/s1.png"}},
                    json::object{{"id", std::to_string(c.pads[1])}, {"sign_img", "upload/s2.png"}},
                    "not an object"}}});
  // The image list mixes a numeric id, a text id and an entry that is no object. The first two
  // must be stored and the third must not fail the command.
  auto over = screen.ReceiveType("over");
  ASSERT_TRUE(over);
  EXPECT_EQ(over->at("data"), "");
  ASSERT_TRUE(pad1.ReceiveType("over"));
  ASSERT_TRUE(pad2.ReceiveType("over"));
  // The SQL || joins both columns into one value: status 2 followed by the image path.
  EXPECT_EQ(server.DbValue("SELECT status||contract_img FROM qz_kx_contract_round WHERE id=" +
                           std::to_string(c.round)),
            "2upload/contract.png");
  // The inner query sorts by id so that the joined list has a predictable order.
  EXPECT_EQ(server.DbValue("SELECT group_concat(sign_img) FROM (SELECT sign_img FROM "
                           "qz_kx_contract_client WHERE round_id=" +
                           std::to_string(c.round) + " ORDER BY id)"),
            "upload/s1.png,upload/s2.png");

  // clearSign is refused on a finished round.
  screen.Request("ContractPc", "clearSign", {{"acid", c.acid}, {"round_id", c.round}});
  // The refusal depends on over having set the round's status to 2 just before.
  auto refused = screen.ReceiveType("clearSign");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->at("msg"), "已经结束的轮次不能清空签名！");

  // 7. nextRound moves everyone on.
  screen.Request("ContractPc", "nextRound", {{"acid", c.acid}, {"round_id", round2}});
  auto next = screen.ReceiveType("nextRound");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->at("data").at("round").at("id"), round2);
  // The finished round is now the previous one, again given as text.
  EXPECT_EQ(next->at("data").at("last"), std::to_string(c.round).c_str());
  auto told = pad1.ReceiveType("nextRound");
  ASSERT_TRUE(told);
  EXPECT_EQ(Route(*told), "ContractPc/nextRound");
  // With neither round nor data in the request, the server fills in round2, current since
  // nextRound, and relays data as null. The pad need not bind again, although round two was
  // created with a different pad.
  pad1.Request("ContractH5", "write", {{"client_id", c.pads[0]}});
  auto stroke = screen.ReceiveType("write");
  ASSERT_TRUE(stroke);
  EXPECT_EQ(stroke->at("data").at("round_id"), round2);
  EXPECT_TRUE(stroke->at("data").at("data").is_null());
}

class SessionCases : public PlainServerSuite {};

// Each delay case adds one member and expects the complaint to move to the next missing one: with
// only acid present, round_id is named. This pins the order of the checks.
TEST_F(SessionCases, PadFailuresInOrder) {
  WsClient pad(port(), true);
  struct Case {
    const char* type;
    json::object members;
    const char* msg;
  } cases[] = {
      {"delay", {}, "acid不能为空"},
      {"delay", {{"acid", 1}}, "round_id不能为空"},
      {"delay", {{"acid", 1}, {"round_id", 1}}, "client_id不能为空"},
      {"delay", {{"acid", 1}, {"round_id", 1}, {"client_id", 1}}, "delay不能为空"},
      {"unbind", {}, "client_id不能为空"},
  };
  // One connection carries every case, so a refused request must leave it usable for the next.
  for (const auto& k : cases) {
    pad.Request("ContractH5", k.type, k.members);
    auto r = pad.ReceiveJson();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("code"), -1);
    EXPECT_EQ(r->at("msg"), k.msg) << k.type;
    EXPECT_EQ(Route(*r), std::string("ContractH5/") + k.type);
  }
}

// The screen's ini fails, yet the pad's ini, which names no activity, gets the same message: the
// unknown id was remembered as current.
TEST_F(SessionCases, UnknownActivityStillBecomesCurrent) {
  WsClient screen(port(), true), pad(port(), true);
  screen.Request("ContractPc", "ini", {{"acid", 987654}});
  EXPECT_EQ(screen.ReceiveJson()->at("msg"), "活动不存在!");
  pad.Request("ContractH5", "ini");
  EXPECT_EQ(pad.ReceiveJson()->at("msg"), "活动不存在!");
  // The pad never sends a round_id; the message names it because an unknown activity has no
  // current round to fill in.
  pad.Request("ContractH5", "write", {{"client_id", 1}});
  EXPECT_EQ(pad.ReceiveJson()->at("msg"), "round_id不能为空");
  screen.Request("ContractPc", "ini", {});
  EXPECT_EQ(screen.ReceiveJson()->at("msg"), "acid不能为空");
}

TEST_F(SessionCases, RoundChoiceAndFallbacks) {
  auto acid = CreateActivity(port(), "Rounds");
  WsClient screen(port(), true);
  screen.Request("ContractPc", "ini", {{"acid", acid}});
  auto none = screen.ReceiveJson();
  // An existing activity without rounds answers -2, not the -1 of a bad request, and still carries
  // a data object with a null client list and round id 0.
  EXPECT_EQ(none->at("code"), -2);
  EXPECT_EQ(none->at("msg"), "暂无轮次,请去后台添加轮次！");
  EXPECT_TRUE(none->at("data").at("client").is_null());
  EXPECT_EQ(none->at("data").at("round").at("id"), 0);

  auto pad_id = CreatePad(port(), acid, "p");
  // The round with the higher sort number is created first, so choosing by creation order instead
  // of sort number would fail the check below.
  auto later = CreateRound(port(), acid, "later", 5, {pad_id});
  auto first = CreateRound(port(), acid, "first", 1, {pad_id});
  screen.Request("ContractPc", "ini", {{"acid", acid}});
  EXPECT_EQ(screen.ReceiveType("ini")->at("data").at("round").at("id"), first);
  // Naming a round also makes it the remembered one, which the next ini without round_id relies
  // on.
  screen.Request("ContractPc", "ini", {{"acid", acid}, {"round_id", later}});
  EXPECT_EQ(screen.ReceiveType("ini")->at("data").at("round").at("id"), later);
  // Without round_id the cached current round is resumed, then the first round once it is gone.
  screen.Request("ContractPc", "ini", {{"acid", acid}});
  EXPECT_EQ(screen.ReceiveType("ini")->at("data").at("round").at("id"), later);
  Manage(port(), "contractRound/del",
         {{"acid", std::to_string(acid)}, {"id", std::to_string(later)}});
  // Deleting the round sends the screen this message, spelt as the protocol has it; it is read
  // before the next ini goes out.
  screen.ReceiveType("refersh");
  screen.Request("ContractPc", "ini", {{"acid", acid}});
  EXPECT_EQ(screen.ReceiveType("ini")->at("data").at("round").at("id"), first);
  // A round id of another activity is refused without fallback.
  screen.Request("ContractPc", "ini", {{"acid", acid}, {"round_id", 999999}});
  EXPECT_EQ(screen.ReceiveType("ini")->at("code"), -2);
}

TEST_F(SessionCases, SpareSelection) {
  auto c = SetUpCeremony(port(), 2);
  // Pad 2 shows pad 1's signature (mode 2); pad 1 has its own spare image.
  auto f1 = PadFields(c.acid, "one");
  // The id selects the pad to edit; PadFields supplies the other form fields.
  f1["id"] = std::to_string(c.pads[0]);
  f1["spare_img"] = "upload/spare1.png";
  Manage(port(), "contractClient/edit", f1);
  auto f2 = PadFields(c.acid, "two");
  f2["id"] = std::to_string(c.pads[1]);
  f2["spare_mode"] = "2";
  f2["spare_client_id"] = std::to_string(c.pads[0]);
  Manage(port(), "contractClient/edit", f2);

  WsClient screen(port(), true), pad(port(), true);
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  pad.Request("ContractH5", "ini");
  pad.ReceiveType("ini");
  // Binding to pads[0] is what lets this pad hear the showSpare sent for that id.
  pad.Request("ContractH5", "bindClient", {{"client_id", c.pads[0]}});
  pad.ReceiveType("bindClient");

  screen.Request("ContractPc", "showSpare",
                 {{"acid", c.acid}, {"round_id", c.round}, {"client_id", c.pads[0]}});
  auto own = pad.ReceiveType("showSpare");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->at("data").at("client_spare_img"), "upload/spare1.png");
  EXPECT_EQ(screen.ReceiveType("showSpare")->at("data").at("client").at("id"), c.pads[0]);

  screen.Request("ContractPc", "showSpare",
                 {{"acid", c.acid}, {"round_id", c.round}, {"client_id", c.pads[1]}});
  // Mode 2 borrows the source pad's signature, not its spare image: pads[0] has upload/spare1.png,
  // yet the result stays empty.
  EXPECT_EQ(screen.ReceiveType("showSpare")->at("data").at("client_spare_img"),
            "");  // source not signed yet

  screen.Request("ContractPc", "showSpare", {{"acid", c.acid}, {"round_id", c.round}});
  EXPECT_EQ(screen.ReceiveType("showSpare")->at("msg"), "查询客户端出错！");
}

TEST_F(SessionCases, UnbindKeepsTheRoomAndDelayNamesItsActivity) {
  auto c = SetUpCeremony(port(), 1);
  auto other = CreateActivity(port(), "Other");
  WsClient screen(port(), true), other_screen(port(), true), pad(port(), true);
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  pad.Request("ContractH5", "bindClient", {{"client_id", c.pads[0]}});
  pad.ReceiveType("bindClient");
  pad.Request("ContractH5", "unbind", {{"client_id", c.pads[0]}});
  EXPECT_EQ(pad.ReceiveType("unbind")->at("code"), 0);
  // The pad has given up its slot but not its place in the room, so a message for the whole room
  // must still arrive.
  screen.Request("ContractPc", "reConnect", {{"acid", c.acid}, {"round_id", c.round}});
  EXPECT_TRUE(pad.ReceiveType("reConnect"));  // still in its pad room

  // Another activity becomes current; delay still reaches the activity it names.
  other_screen.Request("ContractPc", "ini", {{"acid", other}});
  // Waits until the other activity has become current; without this the delay could overtake the
  // switch and the case would prove nothing.
  other_screen.ReceiveJson();
  // Sent as raw text because a parsed 1.50 would lose its zero. The relay must quote the number as
  // it was written, "1.50", along with the ids.
  pad.SendText(R"({"route":{"class":"ContractH5","type":"delay"},"acid":)" +
               std::to_string(c.acid) + R"(,"round_id":)" + std::to_string(c.round) +
               R"(,"client_id":)" + std::to_string(c.pads[0]) + R"(,"delay":1.50})");
  auto delay = screen.ReceiveType("delay");
  ASSERT_TRUE(delay);
  EXPECT_EQ(json::serialize(delay->at("data")),
            R"({"acid":")" + std::to_string(c.acid) + R"(","client_id":")" +
                std::to_string(c.pads[0]) + R"(","delay":"1.50","round_id":")" +
                std::to_string(c.round) + R"("})");
  EXPECT_TRUE(other_screen.Silent(std::chrono::milliseconds(200)));
}

TEST_F(SessionCases, HostileMembersLeaveTheServerUp) {
  WsClient screen(port(), true), pad(port(), true);
  screen.Request("ContractPc", "ini", {{"acid", json::object{{"x", 1}}}, {"round_id", "-5"}});
  EXPECT_EQ(screen.ReceiveJson()->at("msg"), "活动不存在!");
  screen.Request("ContractPc", "over",
                 {{"acid", 1}, {"round_id", 1}, {"contract_img", 1}, {"sign_img_arr", "x"}});
  EXPECT_EQ(screen.ReceiveJson()->at("msg"), "参数错误");
  // Binding and unbinding under this id must not disturb the current activity, which the pad's ini
  // afterwards depends on.
  pad.Request("ContractH5", "bindClient", {{"client_id", "active_acid"}});
  pad.ReceiveJson();
  pad.Request("ContractH5", "unbind", {{"client_id", "active_acid"}});
  pad.ReceiveJson();
  pad.Request("ContractH5", "ini");  // the current activity survived the pad marker
  EXPECT_EQ(pad.ReceiveJson()->at("msg"), "活动不存在!");
  json::array many;
  // None of the 150 entries is an object, and the round id is beyond 32 bits.
  for (int i = 0; i < 150; ++i) many.push_back(i);
  screen.Request(
      "ContractPc", "over",
      {{"acid", 1}, {"round_id", 99999999999999}, {"contract_img", "x"}, {"sign_img_arr", many}});
  EXPECT_TRUE(screen.Silent());  // success goes to the (empty) big-screen room only
  // An answer here shows that the silence before it came from a live connection.
  screen.SendText("ping");
  EXPECT_EQ(screen.Receive(), "pong");
}

// Which slots are held, by live connections: a pad's chooser marks them, and a pad taking one
// over tells the pad that held it.
TEST(Slots, HeldSlotsAndTakingOne) {
  ServerProcess server;
  auto p = server.port();
  Ceremony c = SetUpCeremony(p, 2);
  WsClient screen(p), first(p), second(p);
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  ASSERT_TRUE(screen.ReceiveType("ini"));
  // ASSERT_TRUE only leaves the lambda, so the test itself runs on after a failed bind.
  auto bind = [&](WsClient& pad, std::int64_t id) {
    pad.Request("ContractH5", "bindClient", {{"client_id", id}});
    auto bound = pad.ReceiveType("bindClient");
    ASSERT_TRUE(bound && bound->at("code") == 0);
  };
  // Asks about both slots, one id as a number and one as text, and answers come in that order. It
  // returns a value, so it must use EXPECT: ASSERT would need a void function.
  auto slots = [&](json::object extra = {}) {
    extra["client_ids"] = json::array{c.pads[0], std::to_string(c.pads[1])};
    second.Request("ContractH5", "slots", extra);
    auto reply = second.ReceiveType("slots");
    EXPECT_TRUE(reply && reply->at("code") == 0);
    return reply ? reply->at("data") : json::value();
  };
  bind(first, c.pads[0]);
  auto held = slots();
  EXPECT_EQ(held.at("round_id"), c.round);
  EXPECT_EQ(held.at("slots").at(0).at("client_id"), c.pads[0]);
  EXPECT_EQ(held.at("slots").at(0).at("holders"), 1);
  EXPECT_GT(held.at("slots").at(0).at("since").as_int64(), 1700000000000);
  EXPECT_EQ(held.at("slots").at(1).at("holders"), 0);
  EXPECT_EQ(held.at("slots").at(1).at("since"), 0);

  // Taking it over: the holder is told, then the new pad binds.
  slots({{"take", c.pads[0]}});
  auto told = first.ReceiveType("replaced");
  ASSERT_TRUE(told);
  EXPECT_EQ(json::serialize(told->at("data")), R"({"client_id":)" + std::to_string(c.pads[0]) +
                                                   R"(,"round_id":)" + std::to_string(c.round) +
                                                   "}");
  bind(second, c.pads[0]);
  // Taking only notifies the old holder. It stays bound, so the slot counts two until that pad
  // binds elsewhere.
  EXPECT_EQ(slots().at("slots").at(0).at("holders"), 2);
  bind(first, c.pads[1]);  // the replaced pad moves on
  held = slots();
  // Binding to another slot releases the earlier one: the first slot drops from 2 to 1 and the
  // second rises from 0 to 1.
  EXPECT_EQ(held.at("slots").at(0).at("holders"), 1);
  EXPECT_EQ(held.at("slots").at(1).at("holders"), 1);

  // A missing list and one of the wrong kind share a message. json::array(300, 1) is 300 copies of
  // 1, whereas braces would make a list of two.
  struct Case {
    const char* what;
    json::object request;
    const char* msg;
  } cases[] = {
      {"no list", {}, "client_ids不能为空"},
      {"not a list", {{"client_ids", 5}}, "client_ids不能为空"},
      {"too many", {{"client_ids", json::array(300, 1)}}, "签名位数量过多"},
  };
  for (const auto& k : cases) {
    second.Request("ContractH5", "slots", k.request);
    auto reply = second.ReceiveType("slots");
    ASSERT_TRUE(reply) << k.what;
    EXPECT_EQ(reply->at("code"), -1) << k.what;
    EXPECT_EQ(reply->at("msg"), k.msg) << k.what;
  }
}
