// The in-memory cost of one stroke, without sockets: decrypting and parsing the pad's frame,
// running its handler, encoding the broadcast and handing it to two big screens.
#include <benchmark/benchmark.h>

#include "addons/contract/router/ws_router.hpp"
#include "addons/contract/ws/session.hpp"
#include "platform/platform.hpp"
#include "util/aes.hpp"
#include "websocket/context.hpp"
#include "websocket/frame.hpp"
#include "websocket/route_table.hpp"

namespace {

using namespace websocket;

const std::string kKey = "k3Y-for-TESTS!16";

// A big screen whose socket takes every write at once, so each frame costs what the Send
// does for it: queueing, its header, the write and the accounting.
struct Screen : Send::Link {
  Screen() : send(std::make_shared<Send>(nullptr, conf::kWebSocket, *this)) { send->Open(); }
  ~Screen() override { send->Stop(); }
  std::size_t WriteSome(const std::vector<boost::asio::const_buffer>& buffers,
                        boost::system::error_code&) override {
    ++frames;
    return boost::asio::buffer_size(buffers);
  }
  void AwaitWritable(std::function<void(boost::system::error_code)>) override {}
  void WriteFailed() override {}
  void Overflowed() override {}
  void CloseSent() override {}
  std::shared_ptr<Send> send;
  std::size_t frames = 0;
};

// A stroke as a pad sends it: about 200 bytes of stroke data.
std::string StrokeFrame() {
  std::string text = R"({"route":{"class":"ContractH5","type":"write"},"client_id":1001,)"
                     R"("data":{"t":1765880000123,"seq":4711,"pts":")" +
                     std::string(162, 'x') + R"("}})";
  return util::EncryptToText(text);
}

struct Room {
  Room() {
    util::SetAesKey(kKey);
    cache.SetNoExpiry(Cache::Space::kSession, addons::contract::ws::kActiveAcid, std::string("7"));
    cache.SetNoExpiry(Cache::Space::kSession,
                      std::string(addons::contract::ws::kCacheRoundPrefix) + "7", std::uint64_t{3});
    for (int i = 0; i < 2; ++i) {
      screens.push_back(std::make_unique<Screen>());
      hub.Bind(screens.back()->send, addons::contract::ws::getPcRoom("7"),
               "screen-" + std::to_string(i));
    }
  }
  Cache cache;
  Hub hub{cache};
  Journal journal;
  std::vector<std::unique_ptr<Screen>> screens;
  Screen pad;
};

void Decode(benchmark::State& state) {
  Room room;
  std::string frame = StrokeFrame();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeFrame(frame, true));
}

void DecodeAndHandle(benchmark::State& state) {
  Room room;
  std::string frame = StrokeFrame();
  const auto& routes = addons::contract::router::WsRoutes();
  std::size_t kept = 0;
  for (auto _ : state) {
    DecodedFrame f = DecodeFrame(frame, true);
    std::string key = f.RouteKey();
    Context ctx{room.pad.send, room.hub, room.cache, room.journal, util::Route{f.cls, f.type}};
    Dispatch(routes.Find(key), ctx, key, *f.request);
    // The stroke is kept, as in a round: the slot starts over before it fills, and the saver
    // takes the changes, so every iteration pays for keeping its piece.
    if (++kept % 4096 == 0) {
      room.journal.ClearRound(3);
      (void)room.journal.TakeChanges();
    }
  }
  if (room.screens[0]->frames != static_cast<std::size_t>(state.iterations()))
    state.SkipWithError("a screen missed a stroke");
}

}  // namespace

BENCHMARK(Decode);
BENCHMARK(DecodeAndHandle);
// Standard output as the server has it: the hub's diagnostic lines come with every stroke.
int main(int argc, char** argv) {
  platform::BufferStandardOutput();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
