// Store operations in µs per call over a realistic database: 1,000 activities with 5 rounds
// each, and a round of 20 pads.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "addons/contract/model/active.hpp"
#include "addons/contract/model/client.hpp"
#include "addons/contract/model/round.hpp"
#include "db/store.hpp"
#include "support/server_process.hpp"
#include "util/files.hpp"

namespace model = addons::contract::model;

namespace {

// Times three model calls against one database filled before the first timed loop. The fixture
// opens the store in its own temporary directory and seeds it, and the benchmarks reach it through
// Data(). On destruction the store is closed before its directory is deleted.
struct Fixture {
  Fixture() {
    dir = util::TempFilePath("contract-bench-store-");
    std::filesystem::create_directories(dir);
    db::InitStoreAt(dir, testing_support::StageDir() / "sqlite" / "contract.db");
    // One connection is held throughout because BEGIN and COMMIT must run on the connection that
    // inserts. The transaction covers 1,000 + 5,000 + 20 = 6,020 rows, which spares a commit per
    // row.
    auto c = db::SqliteDB()->Acquire();
    (void)c->Exec("BEGIN");
    for (int a = 1; a <= 1000; ++a) {
      (void)c->Exec(
          "INSERT INTO qz_active (active_name,customer_id,begin_time,end_time,status) VALUES "
          "('activity " +
          std::to_string(a) + "',1,1,9999999999,'1')");
      for (int r = 0; r < 5; ++r) {
        (void)c->Exec("INSERT INTO qz_kx_contract_round (acid,sort,round_name) VALUES (" +
                      std::to_string(a) + "," + std::to_string(r) + ",'round')");
      }
    }
    for (int p = 0; p < 20; ++p) {
      (void)c->Exec(
          "INSERT INTO qz_kx_contract_client (acid,round_id,sort,client_name) VALUES (1,1," +
          std::to_string(p) + ",'pad')");
    }
    (void)c->Exec("COMMIT");
  }
  ~Fixture() {
    db::CloseStore();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
};

// The static local is built on the first call and destroyed at normal process exit, so the
// benchmarks share one database, including whatever RoundUpdateResData has written to it.
Fixture& Data() {
  static Fixture f;
  return f;
}

void ActiveGetList(benchmark::State& state) {
  Data();
  for (auto _ : state)
    benchmark::DoNotOptimize(model::active::GetList(std::nullopt, "", "20", "1"));
}

void RoundUpdateResData(benchmark::State& state) {
  Data();
  std::vector<model::round::SignImg> imgs;
  // Twenty entries, as many as the seeded pads, so each call carries a full round of signatures.
  for (int i = 1; i <= 20; ++i)
    imgs.push_back({true, std::int64_t{i}, true, "upload/sign" + std::to_string(i) + ".png"});
  for (auto _ : state)
    benchmark::DoNotOptimize(model::round::UpdateResData(1, 1, "upload/contract.png", imgs));
}

void ClientGetAllClient(benchmark::State& state) {
  Data();
  std::vector<model::KxContractClient> pads;
  for (auto _ : state) {
    model::client::GetAllClient({{"acid", std::int64_t{1}}, {"round_id", std::int64_t{1}}}, -1, -1,
                                pads);
    benchmark::DoNotOptimize(pads);
  }
}

}  // namespace

BENCHMARK(ActiveGetList)->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundUpdateResData)->Unit(benchmark::kMicrosecond);
BENCHMARK(ClientGetAllClient)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
