// What exporting a large finished round costs the server: time, and how far its memory rises
// above where it stood (peak RSS, reset before each export through /proc/<pid>/clear_refs).
// The round: 20 pads, each with 2,000 pieces of 10 points (100 strokes), written into the
// database as the ink journal keeps them, a stored image per signature and the contract.
//   scripts/build release && (cd build && ./bench_export [runs=3])
#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"

using namespace testing_support;
namespace json = boost::json;

namespace {

constexpr int kPads = 20;
constexpr int kPiecesPerPad = 2000;
constexpr int kPointsPerPiece = 10;
constexpr int kPiecesPerStroke = 20;

// Kilobytes of a /proc/<pid>/status line ("VmRSS:", "VmHWM:").
long StatusKb(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// A stroke piece as the relay writes it (keys in order), points along a wave across the pad.
std::string PieceText(int stroke, int index) {
  std::string p;
  for (int n = 0; n < kPointsPerPiece; ++n) {
    int k = index + n;
    int x = 200 + (k * 29) % 5600;
    int y = 1500 + static_cast<int>(900 * std::sin(k / 9.0 + stroke));
    if (!p.empty()) p += ',';
    p += std::to_string(x) + ',' + std::to_string(y) + ',' + std::to_string(k * 16) + ",50";
  }
  bool last = index + kPointsPerPiece >= kPiecesPerStroke * kPointsPerPiece;
  return std::string(R"({"c":"#1a1a1a",)") + (last ? R"("e":1,)" : "") + R"("i":)" +
         std::to_string(index) + R"(,"k":"bench.)" + std::to_string(stroke) + R"(","p":[)" + p +
         R"(],"v":[600,300],"w":[1.2,3.6]})";
}

// The journal's rows, straight into the database beside the running server.
std::uint64_t SeedInk(const ServerProcess& server, const Ceremony& c) {
  sqlite3* db = nullptr;
  sqlite3_open(server.database().string().c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO qz_kx_ink_journal (round_id, client_id, at_ms, data) "
                     "VALUES (?, ?, ?, ?)",
                     -1, &st, nullptr);
  std::uint64_t bytes = 0;
  const std::int64_t start = 1765900000000;
  for (int n = 0; n < kPiecesPerPad; ++n) {
    int stroke = n / kPiecesPerStroke;
    int index = (n % kPiecesPerStroke) * kPointsPerPiece;
    std::string text = PieceText(stroke, index);
    for (std::int64_t pad : c.pads) {
      sqlite3_bind_int64(st, 1, c.round);
      sqlite3_bind_int64(st, 2, pad);
      sqlite3_bind_int64(st, 3, start + n * 160 + stroke * 400);
      sqlite3_bind_text(st, 4, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
      bytes += text.size();
    }
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return bytes;
}

std::string RandomBytes(std::size_t n, std::mt19937& rng) {
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(rng() & 0xff);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  ServerProcess server;
  Ceremony c = SetUpCeremony(server.port(), kPads);
  std::uint64_t ink = SeedInk(server, c);

  // Stored images of a usual size (incompressible, as PNGs are), then the round finished.
  std::mt19937 rng(7);
  std::filesystem::create_directories(server.upload_dir());
  std::ofstream(server.upload_dir() / "contract.png", std::ios::binary)
      << RandomBytes(1500000, rng);
  json::array images;
  for (std::int64_t pad : c.pads) {
    std::string name = "sign-" + std::to_string(pad) + ".png";
    std::ofstream(server.upload_dir() / name, std::ios::binary) << RandomBytes(60000, rng);
    images.push_back(json::object{{"id", pad}, {"sign_img", "upload/" + name}});
  }
  WsClient screen(server.port());
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  screen.ReceiveType("ini");
  screen.Request("ContractPc", "over",
                 {{"acid", c.acid},
                  {"round_id", c.round},
                  {"contract_img", "upload/contract.png"},
                  {"sign_img_arr", images}});
  if (!screen.ReceiveType("over")) {
    std::fprintf(stderr, "bench_export: the round did not finish\n");
    return 1;
  }

  std::printf("Export of a finished round: %d pads x %d pieces (%d points each), %.1f MB of ink\n",
              kPads, kPiecesPerPad, kPointsPerPiece, ink / 1048576.0);
  std::printf("| run | zip MB | seconds | RSS before MB | peak RSS MB | rise MB |\n");
  std::printf("|---|---|---|---|---|---|\n");
  const std::string target =
      "/api/v1/manage/contract/contractRound/export?id=" + std::to_string(c.round);
  for (int run = 1; run <= runs; ++run) {
    long before = StatusKb(server.pid(), "VmRSS:");
    std::ofstream("/proc/" + std::to_string(server.pid()) + "/clear_refs") << "5";
    auto t0 = std::chrono::steady_clock::now();
    HttpReply reply = Http(server.port(), "GET", target);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long peak = StatusKb(server.pid(), "VmHWM:");
    if (reply.status != 200) {
      std::fprintf(stderr, "bench_export: %u %s\n", reply.status,
                   reply.body.substr(0, 200).c_str());
      return 1;
    }
    std::printf("| %d | %.1f | %.2f | %.1f | %.1f | %.1f |\n", run, reply.body.size() / 1048576.0,
                seconds, before / 1024.0, peak / 1024.0, (peak - before) / 1024.0);
  }
  return 0;
}
