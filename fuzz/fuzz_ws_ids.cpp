// Whatever ids a guest puts in pad requests, the session's rooms, binding markers and kept ink
// stay within their bounds and every room name stays short.
#include <cstdint>
#include <memory>
#include <string>

#include "addons/contract/ws/contract_h5.hpp"
#include "conf/limits.hpp"
#include "conf/settings.hpp"
#include "util/aes.hpp"
#include "util/json_text.hpp"
#include "websocket/hub.hpp"

namespace {

// A socket that takes everything.
struct Sink : websocket::Send::Link {
  // Reporting every byte as written means a send never has to wait for room, so the callback given
  // to AwaitWritable can be dropped.
  std::size_t WriteSome(const std::vector<boost::asio::const_buffer>& buffers,
                        boost::system::error_code&) override {
    return boost::asio::buffer_size(buffers);
  }
  void AwaitWritable(std::function<void(boost::system::error_code)>) override {}
  void WriteFailed() override {}
  void Overflowed() override {}
  void CloseSent() override {}
};

using Handler = void (*)(websocket::Context&, const util::JsonObjectText&);
struct Route {
  const char* type;
  Handler handler;
};
namespace h5 = addons::contract::ws::ContractH5;
const Route kRoutes[] = {{"bindClient", h5::BindClient},
                         {"unbind", h5::Unbind},
                         {"write", h5::Write},
                         {"reset", h5::Reset},
                         {"delay", h5::Delay},
                         {"catchUp", h5::CatchUp},
                         {"slots", h5::Slots}};

constexpr std::size_t kRooms = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // These statics outlive a single input, so rooms, markers and ink pile up from run to run and
  // the limits below are tested against the accumulated state.
  static websocket::Cache cache;
  static websocket::Hub hub{cache, kRooms};
  static websocket::Journal journal;
  static Sink sink;
  static std::shared_ptr<websocket::Send> sends[4];
  static bool ready = [] {
    util::SetAesKey("0123456789abcdef");
    // Seeds activity "1" and round 7 once, with no expiry, so that they stay in the cache for
    // later inputs.
    cache.SetNoExpiry(websocket::Cache::Space::kSession, "active_acid", std::string("1"));
    cache.SetNoExpiry(websocket::Cache::Space::kSession, "cache_round-1", std::uint64_t{7});
    for (auto& o : sends) {
      o = std::make_shared<websocket::Send>(nullptr, conf::kWebSocket, sink);
      o->Open();
    }
    return true;
  }();
  (void)ready;
  // One byte goes to the settings and at least one must be left for the lines.
  if (size < 2) return 0;
  conf::Settings settings;
  // The lowest bit of the first byte decides whether pads must be bound, so both modes are
  // reached.
  settings.pad_binding_required = data[0] & 1;
  conf::Set(settings);
  // Lines: <route byte><connection byte><JSON object>
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t at = 0;
  while (at + 2 <= input.size()) {
    std::size_t nl = input.find('\n', at);
    std::string line = input.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? input.size() : nl + 1;
    if (line.size() < 2) continue;
    // The modulo maps any byte to a valid entry: with 7 routes and 4 connections, a line starting
    // "aa" (97, 97) gives route 6, "slots", and connection 1.
    const Route& route = kRoutes[static_cast<unsigned char>(line[0]) % std::size(kRoutes)];
    auto& send = sends[static_cast<unsigned char>(line[1]) % std::size(sends)];
    auto request = util::JsonObjectText::Parse(line.substr(2));
    if (!request) continue;
    websocket::Context ctx{send, hub, cache, journal, util::Route{"ContractH5", route.type}};
    route.handler(ctx, *request);
  }
  // The limits are checked once all lines have run, not after each one.
  if (cache.Count(websocket::Cache::Space::kPadBinding) > conf::kSession.pad_bindings)
    __builtin_trap();
  if (journal.Bytes() > conf::kJournal.total_bytes) __builtin_trap();
  hub.Inspect([](const auto& rooms) {
    if (rooms.size() > kRooms) __builtin_trap();
    // In the name limit, 8 is the length of "h5_room-" and 20 the number of digits in the largest
    // 64-bit round, 18446744073709551615.
    for (const auto& [id, room] : rooms) {
      // "h5_room-" + round + an id of at most id_chars characters
      if (id.size() > 8 + 20 + conf::kSession.id_chars) __builtin_trap();
    }
  });
  return 0;
}
