// WebSocket load over real sockets on loopback against the staged server.
//
//   bench_ws fanout     P producers (pads) as fast as a bounded window allows, R receivers
//                       (big screens) in one room; frames/s, latency, server CPU per message
//   bench_ws idle       server RSS per idle connection at 1,000 and 10,000 connections
//   bench_ws ceremony   50 pads × 60 strokes/s (300-byte strokes) to 2 big screens, then more
//                       pads until p99 passes 5 ms
//   bench_ws guests     server RSS while a guest binds thousands of made-up pad ids
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ceremony.hpp"
#include "support/clients.hpp"
#include "support/server_process.hpp"

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
using Clock = std::chrono::steady_clock;
using namespace testing_support;

namespace {

// Drives a server process over loopback sockets and prints a table for the chosen mode. Fanout and
// CeremonyLoad go through RunLoad, which runs screens and pads as Peers on one single-threaded
// io_context and puts the send time inside each stroke. Idle and Guests instead compare the
// server's resident memory before and after. Latency can be taken by subtracting clock readings
// because both ends live in this process and read the same steady clock.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Server CPU time (user + system) in microseconds, and resident memory in KB.
double CpuMicros(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), {});
  // The command name in field 2 may itself hold spaces or parentheses, so splitting starts after
  // the last ')'. Skipping that and one space leaves field 3 first, hence the loop from 3.
  std::istringstream rest(s.substr(s.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15; ++i) {
    rest >> f;
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  // Converts clock ticks to microseconds: at 100 ticks a second, 250 ticks become 2,500,000.
  return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long RssKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// One asynchronous page client.
struct Peer : std::enable_shared_from_this<Peer> {
  explicit Peer(net::io_context& io) : stream(io) {}
  ws::stream<beast::tcp_stream> stream;
  beast::flat_buffer buffer;
  // The front string is the buffer of the write in flight and must stay in place until its handler
  // pops it. Appending to a deque leaves references to its elements valid.
  std::deque<std::string> out;
  // True while a write is outstanding, since a Beast stream allows only one at a time.
  bool writing = false;
  std::function<void(const std::string&)> on_message;

  void Connect(unsigned short port) {
    beast::get_lowest_layer(stream).connect({net::ip::make_address("127.0.0.1"), port});
    stream.handshake("127.0.0.1", "/contract");
    stream.text(true);
  }
  void Read() {
    // The handler's shared pointer keeps the Peer alive while a read is pending. The chain ends at
    // the first error, such as the close at the end of RunLoad.
    stream.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      std::string text = beast::buffers_to_string(self->buffer.data());
      // Without this the next read would append its message to the old one.
      self->buffer.consume(self->buffer.size());
      if (self->on_message) self->on_message(text);
      self->Read();
    });
  }
  void Send(std::string frame) {
    out.push_back(std::move(frame));
    if (!writing) Flush();
  }
  void Flush() {
    writing = true;
    stream.async_write(net::buffer(out.front()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         self->out.pop_front();
                         self->writing = false;
                         if (!ec && !self->out.empty()) self->Flush();
                       });
  }
};

std::string Wrap(const std::string& plain, bool encrypted) {
  return encrypted ? Encrypt(plain) : plain;
}

struct Result {
  int producers = 0;
  double sent_per_s = 0, frames_per_s = 0, p50_us = 0, p99_us = 0, cpu_us_per_msg = 0;
};

// Pads write strokes carrying their send time; big screens record the latency of each.
Result RunLoad(ServerProcess& server, const Ceremony& c, int producers, int receivers, double rate,
               int payload, double seconds, bool encrypted, int window) {
  net::io_context io;
  std::vector<std::shared_ptr<Peer>> screens, pads;
  std::vector<double> latencies;
  latencies.reserve(2'000'000);
  std::uint64_t received = 0, sent = 0, received_first = 0;
  for (int i = 0; i < receivers; ++i) {
    auto p = std::make_shared<Peer>(io);
    p->Connect(server.port());
    p->stream.write(net::buffer(Wrap(
        R"({"route":{"class":"ContractPc","type":"ini"},"acid":)" + std::to_string(c.acid) + "}",
        encrypted)));
    beast::flat_buffer b;
    p->stream.read(b);  // the initialisation broadcast
    bool first = i == 0;
    // The flag first is copied because it ends with this loop pass; the counters are taken by
    // reference and outlive the last run of io.
    p->on_message = [&, encrypted, first](const std::string& frame) {
      std::string text = encrypted ? Decrypt(frame) : frame;
      // Frames without a send time, such as replies to ini, are skipped. The closing quote in the
      // pattern keeps "type" from matching.
      auto at = text.find("\"t\":");
      if (at == std::string::npos) return;
      double ns = std::stod(text.substr(at + 4));
      latencies.push_back((static_cast<double>(NowNs()) - ns) / 1000.0);
      ++received;
      // Counted on one screen only, so the window below measures strokes and not strokes times
      // receivers.
      if (first) ++received_first;
    };
    screens.push_back(p);
  }
  for (auto& s : screens) s->Read();
  for (int i = 0; i < producers; ++i) {
    auto p = std::make_shared<Peer>(io);
    p->Connect(server.port());
    pads.push_back(p);
  }
  // A payload of 300 gives 260 filler bytes, the other members of data taking roughly the rest;
  // max guards payloads under 40.
  std::string filler(static_cast<std::size_t>(std::max(0, payload - 40)), 'p');
  // Every producer writes as the ceremony's first pad, so one pad is enough for any number of
  // connections. The time is taken before encryption, so latency includes encrypting, queueing in
  // the Peer and decrypting at the screen.
  auto stroke = [&](int pad) {
    return Wrap(R"({"route":{"class":"ContractH5","type":"write"},"client_id":)" +
                    std::to_string(c.pads[0]) + R"(,"data":{"f":")" + filler + R"(","p":)" +
                    std::to_string(pad) + R"(,"t":)" + std::to_string(NowNs()) + "}}",
                encrypted);
  };
  // Read once everyone is connected, so handshakes do not count towards the cost per message.
  auto cpu0 = CpuMicros(server.pid());
  auto start = Clock::now();
  auto stop =
      start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // Owns the timers for the whole run, because the tick handlers hold only raw pointers to them.
  std::vector<std::unique_ptr<net::steady_timer>> timers;
  if (rate > 0) {
    // Paced pads, each on its own timer, with staggered starts.
    auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    for (int i = 0; i < producers; ++i) {
      timers.push_back(std::make_unique<net::steady_timer>(io));
      auto* t = timers.back().get();
      // Spreads the first sends over one period: 50 pads at 60 strokes/s start about 0.33 ms
      // apart.
      auto next = std::make_shared<Clock::time_point>(start + period * i / producers);
      auto tick = std::make_shared<std::function<void()>>();
      *tick = [&, t, next, tick, i, period] {
        if (Clock::now() >= stop) return;
        pads[static_cast<std::size_t>(i)]->Send(stroke(i));
        ++sent;
        *next += period;
        // The next time is counted from the previous due time, not from now, so a late tick does
        // not lower the rate; overdue ticks follow at once.
        t->expires_at(*next);
        t->async_wait([tick](beast::error_code ec) {
          if (!ec) (*tick)();
        });
      };
      t->expires_at(*next);
      t->async_wait([tick](beast::error_code ec) {
        if (!ec) (*tick)();
      });
    }
  } else {
    // As fast as the window allows: at most `window` strokes not yet seen by the first screen.
    auto pump = std::make_shared<std::function<void()>>();
    auto timer = std::make_shared<net::steady_timer>(io);
    *pump = [&, pump, timer] {
      if (Clock::now() >= stop) return;
      // With 500 sent and 380 seen, 120 are in flight and 8 more fit a window of 128. The cap of
      // 64 returns control to io between bursts.
      for (int burst = 0; burst < 64 && sent - received_first < static_cast<std::uint64_t>(window);
           ++burst) {
        pads[sent % pads.size()]->Send(stroke(static_cast<int>(sent % pads.size())));
        ++sent;
      }
      // Posted rather than looped, so socket handlers get their turn; without them received_first
      // could not advance and a full window would stay full.
      net::post(io, [pump] { (*pump)(); });
    };
    (*pump)();
  }
  // The extra half second lets strokes still in flight arrive and be counted.
  io.run_until(stop + std::chrono::milliseconds(500));
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  auto cpu1 = CpuMicros(server.pid());
  for (auto& p : screens) beast::get_lowest_layer(p->stream).close();
  for (auto& p : pads) beast::get_lowest_layer(p->stream).close();
  // Lets the reads ended by the closes run their handlers, which then release their Peers.
  io.run_for(std::chrono::milliseconds(200));

  Result r;
  r.producers = producers;
  r.sent_per_s = static_cast<double>(sent) / seconds;
  r.frames_per_s = static_cast<double>(received) / elapsed;
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    // With 200 sorted samples, p50 is index 100 and p99 index 198. Both indexes stay below the
    // size for any non-empty list.
    r.p50_us = latencies[latencies.size() / 2];
    r.p99_us = latencies[latencies.size() * 99 / 100];
  }
  r.cpu_us_per_msg = sent ? (cpu1 - cpu0) / static_cast<double>(sent) : 0;
  return r;
}

void PrintHeader() {
  std::printf("%8s %12s %14s %10s %10s %16s\n", "pads", "sent/s", "delivered/s", "p50 µs", "p99 µs",
              "server CPU µs/msg");
}
void Print(const Result& r) {
  std::printf("%8d %12.0f %14.0f %10.0f %10.0f %16.1f\n", r.producers, r.sent_per_s, r.frames_per_s,
              r.p50_us, r.p99_us, r.cpu_us_per_msg);
  std::fflush(stdout);
}

ServerProcess::Options Quiet(bool encrypted) {
  ServerProcess::Options o;
  o.no_encrypt = !encrypted;
  return o;
}

void Fanout() {
  std::printf(
      "fan-out: producers send encrypted strokes as fast as a window of 128 allows; 2 receivers\n");
  ServerProcess server(Quiet(true));
  auto c = SetUpCeremony(server.port(), 1);
  PrintHeader();
  for (int producers : {1, 4, 16}) Print(RunLoad(server, c, producers, 2, 0, 100, 5, true, 128));
}

void Idle() {
  // Each connection needs a descriptor here and another in the server. The limit is raised before
  // the server starts because a child process inherits it.
  rlimit lim{20000, 20000};
  setrlimit(RLIMIT_NOFILE, &lim);
  std::printf("%12s %14s %16s\n", "connections", "RSS growth MB", "bytes/connection");
  for (int n : {1000, 10000}) {
    // A fresh server for each count, so memory kept from the smaller run cannot hide growth in the
    // larger.
    ServerProcess server(Quiet(true));
    net::io_context io;
    std::vector<std::unique_ptr<ws::stream<beast::tcp_stream>>> conns;
    // Warm up the server's allocators with a few connections first.
    for (int i = 0; i < 10; ++i) {
      conns.push_back(std::make_unique<ws::stream<beast::tcp_stream>>(io));
      beast::get_lowest_layer(*conns.back())
          .connect({net::ip::make_address("127.0.0.1"), server.port()});
      conns.back()->handshake("127.0.0.1", "/contract");
    }
    // The warm-up connections are already in this baseline, so the growth is divided by n alone.
    long before = RssKb(server.pid());
    for (int i = 0; i < n; ++i) {
      conns.push_back(std::make_unique<ws::stream<beast::tcp_stream>>(io));
      beast::get_lowest_layer(*conns.back())
          .connect({net::ip::make_address("127.0.0.1"), server.port()});
      conns.back()->handshake("127.0.0.1", "/contract");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long after = RssKb(server.pid());
    // A growth of 20,480 KB over 1,000 connections prints as 20.0 MB and 20972 bytes each.
    std::printf("%12d %14.1f %16.0f\n", n, (after - before) / 1024.0,
                (after - before) * 1024.0 / n);
    std::fflush(stdout);
  }
}

void CeremonyLoad() {
  std::printf(
      "ceremony: pads × 60 strokes/s of ~300 bytes, encrypted, to 2 big screens, 5 s per row\n");
  ServerProcess server(Quiet(true));
  auto c = SetUpCeremony(server.port(), 1);
  PrintHeader();
  for (int pads : {50, 100, 200, 400, 800, 1200}) {
    auto r = RunLoad(server, c, pads, 2, 60, 300, 5, true, 0);
    Print(r);
    if (r.p99_us > 5000) {
      std::printf("p99 passed 5 ms at %d pads\n", pads);
      break;
    }
  }
}

// A guest with the key binds pad ids of its own making, as fast as the replies come back:
// long ones (refused), then unique short ones (kept up to the cap), then it leaves.
void Guests() {
  std::printf("guests: one connection binds made-up pad ids; server RSS after each phase\n");
  std::printf("%-34s %10s %10s %14s\n", "phase", "requests", "accepted", "RSS growth MB");
  ServerProcess server(Quiet(true));
  auto c = SetUpCeremony(server.port(), 1);
  WsClient screen(server.port());
  screen.Request("ContractPc", "ini", {{"acid", c.acid}});
  screen.ReceiveType("ini");
  auto guest = std::make_unique<WsClient>(server.port());
  guest->Request("ContractH5", "ini");
  guest->ReceiveType("ini");
  // Every phase is measured from this one reading, so the later rows include what earlier phases
  // left behind.
  long base = RssKb(server.pid());
  auto phase = [&](const char* name, int n, auto id_of) {
    int accepted = 0;
    for (int i = 0; i < n; ++i) {
      guest->Request("ContractH5", "bindClient", {{"client_id", id_of(i)}});
      auto r = guest->ReceiveType("bindClient");
      // A missing reply counts as not accepted, like a non-zero code.
      if (r && r->at("code") == 0) ++accepted;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("%-34s %10d %10d %14.1f\n", name, n, accepted,
                (RssKb(server.pid()) - base) / 1024.0);
    std::fflush(stdout);
  };
  phase("1.4 KB ids", 5000, [](int i) { return std::to_string(i) + std::string(1400, '7'); });
  phase("20-character ids", 12000, [](int i) {
    // Zero padding keeps the length at 20: 42 becomes eighteen zeros followed by 42.
    std::string s = std::to_string(i);
    return std::string(20 - s.size(), '0') + s;  // unique per i
  });
  guest.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("%-34s %10s %10s %14.1f\n", "after the guest left", "", "",
              (RssKb(server.pid()) - base) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "fanout";
  if (mode == "fanout")
    Fanout();
  else if (mode == "idle")
    Idle();
  else if (mode == "ceremony")
    CeremonyLoad();
  else if (mode == "guests")
    Guests();
  else {
    std::fprintf(stderr, "usage: bench_ws fanout|idle|ceremony|guests\n");
    return 2;
  }
  return 0;
}
