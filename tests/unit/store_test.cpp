/*
 * Runs the store's model functions against a real SQLite file that the StoreTest fixture provides,
 * seeding rows with Sql and reading single values back with One, so that results are checked apart
 * from the model code. The first tests pin ordering, paging, conversions and defaults; the later
 * ones pin what survives a failed update, a killed process, a thrown exception or a concurrent
 * save. Expected ids rely on each test starting with empty tables whose ids count up from 1.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "addons/contract/model/active.hpp"
#include "addons/contract/model/client.hpp"
#include "addons/contract/model/round.hpp"
#include "addons/contract/model/settings.hpp"
#include "db/query.hpp"
#include "support/store_fixture.hpp"

namespace model = addons::contract::model;
using testing_support::StoreTest;

// Rounds of one contract are ordered by sort ascending, then id descending, so contract 1 reads 9,
// 7, 5 and its first round is 9. Round 3 belongs to contract 2 and must never show up as a
// neighbour.
TEST_F(StoreTest, RoundOrderAndNeighbours) {
  Sql("INSERT INTO qz_kx_contract_round (id,acid,sort,round_name) VALUES "
      "(9,1,0,'a'),(5,1,1,'b'),(7,1,1,'c'),(3,2,0,'x')");
  model::KxContractRound r;
  ASSERT_FALSE(model::round::GetRound({{"acid", std::int64_t{1}}}, r));
  EXPECT_EQ(r.id, 9u);
  struct Case {
    std::uint32_t id;
    const char* last;
    // Neighbours are ids as text, empty at either end of the order. Id 42 is not in the contract,
    // yet it still gets 7 as its last and nothing as its next.
    const char* next;
  } cases[] = {{9, "", "7"}, {7, "9", "5"}, {5, "7", ""}, {42, "7", ""}};
  for (const auto& c : cases) {
    std::string last, next;
    model::round::GetLastNextRound({{"acid", std::int64_t{1}}}, c.id, last, next);
    EXPECT_EQ(last, c.last) << c.id;
    EXPECT_EQ(next, c.next) << c.id;
  }
  // Filled beforehand to show that a contract without rounds clears both outputs instead of
  // leaving them alone.
  std::string last = "x", next = "y";
  model::round::GetLastNextRound({{"acid", std::int64_t{77}}}, 1, last, next);
  EXPECT_EQ(last + next, "");
}

// Lists run from the newest id down, so page 2 of 10 skips 25 to 16 and starts at 15. Pages 0 and
// empty act as page 1. Limits accept prefixes: 0x3 and 0b11 are 3, and 010 is octal 8. The skip
// still reads 010 as ten, so page 2 holds the 8 rows 15 to 8. A limit of -1 returns everything,
// whatever the page.
TEST_F(StoreTest, ActivityPagingAndFilters) {
  for (int i = 1; i <= 25; ++i) {
    model::active::Create({{"active_name", "act " + std::to_string(i) + (i == 5 ? " 50% off" : "")},
                           {"customer_id", std::string("1")},
                           {"begin_time", std::string("1")},
                           {"end_time", std::string("9999999999")}});
  }
  struct Case {
    const char* page;
    const char* limit;
    std::size_t size;
    std::int64_t first_id;
    bool err;
  } cases[] = {
      {"2", "10", 10, 15, false},  {"0", "10", 10, 25, false}, {"", "10", 10, 25, false},
      {"1", "", 0, 0, true},       {"1", "0x3", 3, 25, false}, {"2", "010", 8, 15, false},
      {"1", "0b11", 3, 25, false}, {"3", "-1", 25, 25, false}, {"1", "abc", 0, 0, true},
  };
  for (const auto& c : cases) {
    auto page = model::active::GetList(std::nullopt, "", c.limit, c.page);
    EXPECT_EQ(page.list.size(), c.size) << c.page << "/" << c.limit;
    // The total ignores paging and is filled in even when the limit cannot be parsed and the list
    // comes back empty.
    EXPECT_EQ(page.count, 25);
    EXPECT_EQ(static_cast<bool>(page.err), c.err);
    if (!page.list.empty()) {
      EXPECT_EQ(page.list[0].id, c.first_id);
    }
  }
  EXPECT_EQ(model::active::GetList(std::nullopt, "50%", "10", "1").list.size(), 1u);
  // A quote in the search text must be matched as data; it finds nothing and does not break the
  // query.
  EXPECT_EQ(model::active::GetList(std::nullopt, "it's", "10", "1").count, 0);
  EXPECT_EQ(model::active::GetList(std::string("1"), "", "100", "1").count, 25);  // running
  EXPECT_EQ(model::active::GetList(std::string("2"), "", "100", "1").count, 0);
  EXPECT_EQ(model::active::GetList(std::string("3"), "", "100", "1").count, 25);
  // Deleting is soft: the row moves to the recycle list, yet GetActive still finds it, now with
  // status 0.
  model::active::Del({{"id", std::string("3")}});
  EXPECT_EQ(model::active::GetRecycle("10", "1").count, 1);
  model::Active a;
  ASSERT_FALSE(model::active::GetActive(std::string("3"), a));
  EXPECT_EQ(a.status, "0");
  EXPECT_EQ(a.active_no, "3");
}

// An id that is no valid number must fail the lookup and leave the record's id at 0. It must not
// fall back to the first row or reach the database as SQL, which the row count afterwards
// confirms.
TEST_F(StoreTest, BadIdsMatchNothing) {
  model::active::Create({{"active_name", std::string("a")}});
  for (const char* id :
       {"abc", "", "-1", "99999999999999999999", "1 OR 1=1", "1'; DROP TABLE qz_active;--"}) {
    model::Active a;
    EXPECT_TRUE(model::active::GetActive(std::string(id), a)) << id;
    EXPECT_EQ(a.id, 0);
  }
  EXPECT_EQ(One("SELECT count(*) FROM qz_active"), "1");
  model::KxContractClient pad;
  // Condition keys are taken as column names, never as SQL text, so the whole key comes back in
  // the error as one unknown column.
  auto err = model::client::GetClient({{"id = 1 OR 1", std::int64_t{1}}}, pad);
  EXPECT_EQ(err.Text(), "no such column: id = 1 OR 1");
  // An unknown field in the update data, unlike one in the conditions, is not reported as an
  // error.
  EXPECT_FALSE(
      model::client::UpdateClient({{"id", std::int64_t{1}}}, {{"nope", std::string("x")}}));
}

TEST_F(StoreTest, PadDefaultsAndConversions) {
  model::KxContractClient pad;
  ASSERT_FALSE(model::client::Create({}, pad));
  EXPECT_EQ(model::ToJson(pad).rfind(
                R"({"id":1,"acid":0,"round_id":0,"sort":0,"sign_img":"","client_name":"")", 0),
            0u);
  EXPECT_EQ(pad.font_size, 10);
  EXPECT_EQ(pad.pen_color, "#000");
  EXPECT_EQ(pad.pc_pen_width, 260u);
  EXPECT_EQ(pad.pc_pen_height, 180u);
  EXPECT_EQ(pad.drop_position_width, 160u);
  EXPECT_EQ(pad.drop_position_time, 2000u);
  EXPECT_EQ(pad.hide, "0");
  ASSERT_FALSE(model::client::Create({{"sort", std::string("300")},
                                      {"font_size", std::string("")},
                                      {"pc_pen_zoom", std::string("1.25")},
                                      {"acid", std::string("-1")},
                                      {"round_id", std::string("99999999999999999999")}},
                                     pad));
  // Each field has its own rule for odd input: sort wraps at 8 bits (300 - 256 = 44), the negative
  // acid becomes 0, and the huge round_id stops at the 32-bit maximum. An empty font_size gives 0,
  // not the default 10, because the key is present.
  EXPECT_EQ(pad.sort, 44);
  EXPECT_EQ(pad.font_size, 0);
  EXPECT_FLOAT_EQ(pad.pc_pen_zoom, 1.25f);
  EXPECT_EQ(pad.acid, 0u);
  EXPECT_EQ(pad.round_id, 4294967295u);
  model::KxContractClient stored;
  model::client::Detail(std::int64_t{pad.id}, stored);
  // What Create hands back must equal the stored row, conversions included, so callers can use it
  // without reading again.
  EXPECT_EQ(model::ToJson(stored), model::ToJson(pad));
  EXPECT_NE(model::ToJson(stored).find("\"pc_pen_zoom\":1.25,"), std::string::npos);

  // Edit: absent keys take defaults, kept fields survive, unknown ids insert nothing.
  model::client::SetRound("abc", std::int64_t{pad.id});
  model::client::Detail(std::int64_t{pad.id}, stored);
  EXPECT_EQ(stored.round_id, 0u);
  model::KxContractClient edited;
  ASSERT_FALSE(
      model::client::Edit({{"id", std::int64_t{pad.id}}}, {{"hide", std::string("1")}}, edited));
  EXPECT_EQ(edited.pen_color, "#000");
  // The form sent hide as 1, but Edit does not take that field from it.
  EXPECT_EQ(edited.hide, "0");
  EXPECT_EQ(model::client::Edit({{"id", std::string("999")}}, {}, edited).Text(),
            "record not found");
  EXPECT_EQ(model::client::SaveSpareDynamic({{"id", std::string("999")}}, {}, edited).Text(),
            "record not found");
  EXPECT_EQ(One("SELECT count(*) FROM qz_kx_contract_client"), "2");
}

TEST_F(StoreTest, RoundResultTransactions) {
  Sql("INSERT INTO qz_kx_contract_round (id,acid,sort) VALUES (1,1,0)");
  Sql("INSERT INTO qz_kx_contract_client (id,acid,round_id,sign_img) VALUES "
      "(1,1,1,''),(2,1,1,''),(3,1,1,'old')");
  // An entry's first flag says that it has an id, which may be a number or text, and its second
  // that it has an image. Pad 3 carries no image, so its old one stays. The round gets its picture
  // and status 2 in the same call.
  ASSERT_FALSE(model::round::UpdateResData(1, 1, "contract.png",
                                           {{true, std::int64_t{1}, true, "s1"},
                                            {true, std::string("2"), true, "s2"},
                                            {true, std::int64_t{3}, false, ""}}));
  EXPECT_EQ(One("SELECT contract_img||status FROM qz_kx_contract_round"), "contract.png2");
  EXPECT_EQ(One("SELECT group_concat(sign_img) FROM qz_kx_contract_client ORDER BY id"),
            "s1,s2,old");

  // The pad-side clear rolls the round back when the pad update fails.
  Sql("CREATE TRIGGER no_pads BEFORE UPDATE ON qz_kx_contract_client BEGIN SELECT "
      "RAISE(ABORT,'pads locked'); END");
  // The trigger lets the round update succeed and makes the pad update fail, so an unchanged
  // contract_img proves that the first step was undone.
  EXPECT_TRUE(model::client::UpdateResData(1, 1));
  EXPECT_EQ(One("SELECT contract_img FROM qz_kx_contract_round"), "contract.png");
  // The round-side save ignores pad failures and still commits the round.
  EXPECT_FALSE(
      model::round::UpdateResData(1, 1, "second.png", {{true, std::int64_t{1}, true, "x"}}));
  EXPECT_EQ(One("SELECT contract_img FROM qz_kx_contract_round"), "second.png");
  Sql("DROP TRIGGER no_pads");
  Sql("CREATE TRIGGER no_round BEFORE UPDATE ON qz_kx_contract_round BEGIN SELECT "
      "RAISE(ABORT,'round locked'); END");
  // Here the round itself cannot be saved, so the call must fail and pad 1 must keep s1 from the
  // first save.
  EXPECT_TRUE(
      model::round::UpdateResData(1, 1, "third.png", {{true, std::int64_t{1}, true, "third"}}));
  EXPECT_EQ(One("SELECT sign_img FROM qz_kx_contract_client WHERE id=1"), "s1");
}

TEST_F(StoreTest, SettingsRowsCreatedOnce) {
  model::ClientSetting s;
  // The first read creates the row with its defaults; the second must find that row and not add
  // another.
  EXPECT_FALSE(model::client_setting::Detail(s));
  EXPECT_EQ(s.client_name_on, "1");
  EXPECT_FALSE(model::client_setting::Detail(s));
  EXPECT_EQ(One("SELECT count(*) FROM qz_kx_client_setting"), "1");
  Sql("UPDATE qz_kx_client_setting SET sign_mode='0', switch_mode=''");
  model::client_setting::Detail(s);
  // The stored 0 and empty values are replaced only in the record that is returned; the next check
  // shows the table still holds 0.
  EXPECT_EQ(s.sign_mode + s.switch_mode, "11");
  EXPECT_EQ(One("SELECT sign_mode FROM qz_kx_client_setting"), "0");
  model::FireworksSetting f;
  EXPECT_FALSE(model::fireworks_setting::Detail(f));
  EXPECT_EQ(model::ToJson(f).rfind(R"({"id":1,"show_on":0,"speed":30,"loop_num":2,)", 0), 0u);
  model::fireworks_setting::Detail(f);
  EXPECT_EQ(One("SELECT count(*) FROM qz_kx_fireworks_setting"), "1");
}

// A file from before screen_pen_width: the column is added once, the stored row is kept, and
// the new setting is stored and read back.
TEST_F(StoreTest, OlderSettingsTableGainsThePenWidth) {
  Sql("INSERT INTO qz_kx_client_setting (client_name_on, switch_mode) VALUES ('0', '2')");
  Sql("ALTER TABLE qz_kx_client_setting DROP COLUMN screen_pen_width");
  model::ClientSetting s;
  ASSERT_FALSE(model::client_setting::EnsureColumns());
  // The second call finds the column already there and must succeed without adding it again, since
  // this may run on every start.
  ASSERT_FALSE(model::client_setting::EnsureColumns());
  ASSERT_FALSE(model::client_setting::Detail(s));
  EXPECT_EQ(s.client_name_on + s.switch_mode + "|" + s.screen_pen_width, "02|");
  db::DataMap d = {{"screen_pen_width", std::string("4.5")}};
  ASSERT_FALSE(model::client_setting::Edit({{"id", s.id}}, d));
  model::client_setting::Detail(s);
  EXPECT_EQ(s.screen_pen_width, "4.5");
  EXPECT_NE(model::ToJson(s).find(R"("sign_mode":"1","screen_pen_width":"4.5","create_time")"),
            std::string::npos);
}

TEST_F(StoreTest, KilledWriterLeavesWholeResultOrNone) {
  Sql("INSERT INTO qz_kx_contract_round (id,acid,sort) VALUES (1,1,0)");
  for (int i = 1; i <= 20; ++i)
    Sql("INSERT INTO qz_kx_contract_client (acid,round_id) VALUES (1,1)");
  for (int attempt = 0; attempt < 3; ++attempt) {
    // SQLite connections must not be carried across a fork, so the store is closed first and each
    // process opens its own.
    db::CloseStore();
    pid_t child = fork();
    if (child == 0) {
      db::InitStoreAt(dir_, testing_support::StageDir() / "sqlite" / "contract.db");
      // The child never leaves this loop, so it cannot return into the test runner. Round g stores
      // picture cN and 20 signatures sN with N equal to g, which lets the parent tell which result
      // each row came from.
      for (int g = 0;; ++g) {
        std::vector<model::round::SignImg> imgs;
        for (int i = 1; i <= 20; ++i)
          imgs.push_back({true, std::int64_t{i}, true, "s" + std::to_string(g)});
        model::round::UpdateResData(1, 1, "c" + std::to_string(g), imgs);
        if (g == 0) std::ofstream(dir_ / "first-written");
      }
    }
    // Killed at some point after its first result, however slow the machine is today.
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "first-written"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Waits 50, 120 and 190 ms in turn, so the kill lands at different points of the writing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 70 * attempt));
    kill(child, SIGKILL);
    // The child must be gone, and its file locks with it, before the store is opened again.
    waitpid(child, nullptr, 0);
    std::filesystem::remove(dir_ / "first-written");
    ASSERT_TRUE(db::InitStoreAt(dir_, testing_support::StageDir() / "sqlite" / "contract.db"));
    std::string round = One("SELECT contract_img FROM qz_kx_contract_round");
    ASSERT_FALSE(round.empty());
    // A picture c12 must come with s12 on all 20 pads; a smaller count would mean that the kill
    // left half a result.
    std::string expected = "s" + round.substr(1);
    EXPECT_EQ(One("SELECT count(*) FROM qz_kx_contract_client WHERE sign_img='" + expected + "'"),
              "20");
  }
}

// A body that throws rolls back, and the pooled connection it used takes writes again at once.
TEST_F(StoreTest, ThrowingTransactionRollsBack) {
  Sql("INSERT INTO qz_kx_contract_round (id,acid,sort,round_name) VALUES (1,1,0,'before')");
  auto rename = [](const char* name) {
    return db::Transaction([&](db::SqlConnection& c) -> util::Error {
      // Passing the connection puts the update inside the transaction. It has to succeed first,
      // because returning an error would skip the throw and fail the EXPECT_THROW below.
      if (auto err = db::Update(model::TableOf<model::KxContractRound>(), {{"id", std::int64_t{1}}},
                                {{"round_name", std::string(name)}}, &c))
        return err;
      throw std::runtime_error("body failed");
    });
  };
  for (int i = 0; i < 4; ++i) EXPECT_THROW(rename("during"), std::runtime_error);
  EXPECT_EQ(One("SELECT round_name FROM qz_kx_contract_round"), "before");
  auto start = std::chrono::steady_clock::now();
  // This update takes its own connection. A transaction left open by one of the throws would still
  // hold the write lock, and the update would wait or fail instead of finishing within a second.
  EXPECT_FALSE(db::Update(model::TableOf<model::KxContractRound>(), {{"id", std::int64_t{1}}},
                          {{"round_name", std::string("after")}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(One("SELECT round_name FROM qz_kx_contract_round"), "after");
}

// An operator saving a pad's spare setting while the big screen stores its signature: the save
// reads the whole row and writes it back, so outside one transaction it can put back the
// signature from before. (A full Edit writes every field from its form by design.)
TEST_F(StoreTest, SpareSettingNeverUndoesAConcurrentSignature) {
  model::KxContractClient pad;
  ASSERT_FALSE(model::client::Create({{"client_name", std::string("p")}}, pad));
  db::Conditions id{{"id", std::int64_t{pad.id}}};
  constexpr int kSignatures = 200;
  std::atomic<bool> done{false};
  std::atomic<int> saves{0};
  // The loss this looks for: a save reads the row with sign-4, the main thread stores sign-5, then
  // the save writes its whole row back with sign-4.
  std::thread editor([&] {
    while (!done) {
      model::KxContractClient out;
      auto err = model::client::SaveSpareDynamic(id, {{"spare_dynamic", std::string("1")}}, out);
      if (err) ADD_FAILURE() << err.Text();
      ++saves;
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // an operator, not a flood
    }
  });
  int lost = 0;
  for (int i = 1; i <= kSignatures; ++i) {
    std::string img = "sign-" + std::to_string(i);
    // The loop uses EXPECT, not ASSERT: an early return would destroy a thread that is still
    // joinable and end the whole test program.
    EXPECT_FALSE(model::client::UpdateClient(id, {{"sign_img", img}}));
    // Leaves time for a save already under way to write its row before the signature is read back.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    model::KxContractClient now;
    EXPECT_FALSE(model::client::Detail(std::int64_t{pad.id}, now));
    if (now.sign_img != img) ++lost;
  }
  done = true;
  editor.join();
  // Without at least one save there was no contest, and zero losses would prove nothing.
  EXPECT_GT(saves.load(), 0);
  EXPECT_EQ(lost, 0);
}
