// The pre-flight page: what the operator checks before the doors open, and the phones that
// proved they reach the server.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

#include "addons/contract/api/handlers.hpp"
#include "addons/contract/model/round.hpp"
#include "addons/contract/service/probes.hpp"
#include "addons/contract/ws/session.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "platform/platform.hpp"
#include "server/address_range.hpp"
#include "server/metrics_page.hpp"
#include "util/aes.hpp"
#include "util/json_writer.hpp"
#include "util/numbers.hpp"
#include "util/params.hpp"
#include "util/user_agent.hpp"

namespace addons::contract::api {

using util::OkReturn;
using util::WrongReturn;

namespace {

// Below this the data folder's disk is red on the page.
constexpr std::uint64_t kDiskLow = 1ull << 30;
// Addresses tried for "listening", and how long each may take (they are this machine's own).
constexpr std::size_t kAddressesTried = 16;
// Addresses are tried one after another, so this and the count above bound the wait: 16 x 300 ms =
// 4.8 s at worst.
constexpr std::chrono::milliseconds kSelfConnect{300};
// A round trip a phone reports is kept within this.
constexpr double kLongestRoundTrip = 60000;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Gives 0 when the port argument does not parse as an unsigned short.
unsigned short Port() {
  return util::ParseWhole<unsigned short>(conf::Args().port).value_or(0);
}

// Whether the server accepts a connection on this address of its own, now.
bool Listening(const std::string& address, unsigned short port) {
  boost::system::error_code ec;
  auto ip = boost::asio::ip::make_address(address, ec);
  if (ec) return false;
  // A private io_context, so that run_for below drives this one connect and none of the server's
  // own work.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  bool connected = false;
  // If the time runs out first, `connected` stays false. The handler refers to a local variable,
  // but io is not run again after run_for, so it cannot be called once the function has returned.
  socket.async_connect({ip, port}, [&](boost::system::error_code e) { connected = !e; });
  // Returns as soon as the connect succeeds or is refused; the full 300 ms is spent only on an
  // address that does not answer.
  io.run_for(kSelfConnect);
  socket.close(ec);
  return connected;
}

std::string Named(const std::string& device) {
  return device.empty() ? conf::msg::kUnknownDevice : device;
}

// Writes a bare object, so inside another object the caller must write the key first, as Preflight
// does with "autostart". Where the platform has no support, `on` is reported as false without
// asking it.
void AutoStartState(util::JsonWriter& w) {
  bool on = false;
  std::string why;
  bool supported = platform::AutoStartSupported();
  if (supported) (void)platform::AutoStart(on, why);
  w.BeginObject().Key("supported").Bool(supported).Key("on").Bool(on).EndObject();
}

}  // namespace

namespace User {

// Gathers the state afresh for each request and writes it in one pass. The connection tests run
// inside the call, so the reply waits for them.
void Preflight(websocket::Services& services, HttpRequest& req, HttpResponse& res) {
  const auto& s = conf::Get();
  unsigned short port = Port();
  util::JsonWriter w;
  w.BeginObject();
  w.Key("port").Uint(port);
  w.Key("console_url").String("http://127.0.0.1:" + std::to_string(port) + "/html");

  auto list = AddressesForPhones();
  // The list has the addresses phones reach first at its head, so cutting the tail drops the least
  // useful ones.
  if (list.size() > kAddressesTried) list.resize(kAddressesTried);
  w.Key("addresses").BeginArray();
  for (const auto& a : list) {
    w.BeginObject().Key("address").String(a.address).Key("interface").String(a.interface);
    w.Key("loopback").Bool(a.loopback).Key("v6").Bool(a.v6);
    w.Key("listening").Bool(Listening(a.address, port)).EndObject();
  }
  w.EndArray();

  w.Key("lockdown").BeginObject().Key("on").Bool(s.Lockdown());
  // `forced` is the event_lockdown setting itself, while `on` above is the state in force.
  // `may_switch` depends on where this request came from, so two consoles can see different
  // values.
  w.Key("forced").Bool(s.event_lockdown).Key("may_switch").Bool(FromThisMachine(req));
  w.EndObject();
  bool guessable = util::GuessableKey(s.aes_key);
  w.Key("key").BeginObject().Key("strong").Bool(!guessable);
  w.Key("problem").String(guessable ? conf::msg::kKeyTooSimple : "").EndObject();
  std::uint64_t free = server::DataDiskFree();
  w.Key("disk").BeginObject().Key("free_bytes").Uint(free);
  // A free size of 0 counts as low here, whereas the live board raises no alert for it.
  w.Key("low").Bool(free < kDiskLow).EndObject();
  bool writable = platform::CanWriteIn(conf::DataDir());
  std::string dir = platform::Utf8(conf::DataDir());
  w.Key("data_dir").BeginObject().Key("path").String(dir).Key("writable").Bool(writable);
  w.Key("problem").String(writable ? "" : conf::msg::kDataDirNotWritable + dir).EndObject();

  // The big screens of the activity on show, and its round.
  w.Key("screens").BeginArray();
  // With no activity on show the array is still written, but empty.
  if (auto acid = ws::CurrentActivity(services.cache)) {
    std::uint64_t round = ws::CurrentRound(services.cache, *acid).value_or(0);
    std::string round_name;
    model::KxContractRound r;
    // The round is read before Inspect, so the callback below only formats values and does not go
    // to the store.
    if (round && !model::round::GetRound({{"id", static_cast<std::int64_t>(round)}}, r))
      round_name = r.round_name;
    services.hub.Inspect([&](const std::unordered_map<std::string, websocket::Room>& rooms) {
      auto it = rooms.find(ws::getPcRoom(*acid));
      if (it == rooms.end()) return;
      for (const auto& [id, send] : it->second.members) {
        w.BeginObject().Key("address").String(send->peer ? send->peer->to_string() : "");
        w.Key("browser").String(Named(send->device)).Key("acid").String(*acid);
        w.Key("round_id").Uint(round).Key("round_name").String(round_name).EndObject();
      }
    });
  }
  w.EndArray();
  w.Key("autostart");
  AutoStartState(w);
  // The phone test has to send this back as `t`; Ping and Report refuse a request whose token is
  // not valid.
  w.Key("probe_token").String(service::probes::Token());
  w.EndObject();
  OkReturn(req, res, w.Take());
}

void Probes(HttpRequest& req, HttpResponse& res) {
  util::JsonWriter w;
  w.BeginArray();
  for (const auto& p : service::probes::List()) {
    w.BeginObject().Key("address").String(p.address).Key("device").String(p.device);
    w.Key("rtt_ms").Double(p.rtt_ms).Key("at_ms").Int(p.at_ms).EndObject();
  }
  w.EndArray();
  OkReturn(req, res, w.Take());
}

void AutoStart(HttpRequest& req, HttpResponse& res) {
  // Checked before `on` is looked at, so reading and setting are refused alike on an unsupported
  // platform.
  if (!platform::AutoStartSupported())
    return WrongReturn(req, res, conf::msg::kAutoStartUnsupported);
  // With `on` it sets; without, it reads.
  if (std::string on = util::PostParams(req, "on"); !on.empty()) {
    // Changes what this machine runs at log-on: only from this machine.
    if (!FromThisMachine(req)) return WrongReturn(req, res, conf::msg::kAutoStartElsewhere);
    // Only the exact texts "0" and "1" pass, so the comparison with "1" below cannot take some
    // other word for off.
    if (on != "0" && on != "1") return WrongReturn(req, res, conf::msg::kAutoStartOnOff);
    std::string why;
    if (!platform::SetAutoStart(on == "1", why))
      return WrongReturn(req, res, conf::msg::kAutoStartNotSet + why);
  }
  util::JsonWriter w;
  // The state is asked of the platform again rather than echoed from `on`, so the reply shows what
  // is in force after a change.
  AutoStartState(w);
  OkReturn(req, res, w.Take());
}

}  // namespace User

namespace Probe {

// The phone test page asks this a few times for its round trip, then reports it.
void Ping(HttpRequest& req, HttpResponse& res) {
  if (!service::probes::TokenValid(util::GetParams(req, "t")))
    return WrongReturn(req, res, conf::msg::kProbeTokenWrong);
  util::JsonWriter w;
  w.BeginObject().Key("server_ms").Int(NowMs()).EndObject();
  OkReturn(req, res, w.Take());
}

void Report(HttpRequest& req, HttpResponse& res) {
  // Any method other than POST is answered as a ping and records nothing.
  if (req.method != "POST") return Ping(req, res);
  if (!service::probes::TokenValid(util::PostParams(req, "t")))
    return WrongReturn(req, res, conf::msg::kProbeTokenWrong);
  auto rtt = util::ParseWhole<double>(util::PostParams(req, "rtt_ms"));
  // `!(*rtt >= 0)` also refuses NaN, for which every ordering comparison is false; `*rtt < 0`
  // would let it through. The upper limit stops infinity: 60000 is accepted, 60000.5 is not.
  if (!rtt || !(*rtt >= 0) || *rtt > kLongestRoundTrip)
    return WrongReturn(req, res, conf::msg::kProbeRoundTrip);
  // The address and the device name are taken from the request itself; the round trip is the only
  // measurement the phone supplies.
  service::probes::Probe p{req.remote, Named(util::DeviceName(req.Header("User-Agent"))), *rtt,
                           NowMs()};
  util::JsonWriter w;
  // The reply is written before p is moved into the list, because its strings can no longer be
  // relied on afterwards.
  w.BeginObject().Key("address").String(p.address).Key("device").String(p.device).EndObject();
  service::probes::Add(std::move(p));
  OkReturn(req, res, w.Take());
}

}  // namespace Probe

}  // namespace addons::contract::api
