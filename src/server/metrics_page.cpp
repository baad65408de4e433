/*
 * Produces the Prometheus text page anew for each request. MetricsPage returns a handler that
 * calls Render, which builds one metric family after another and serializes them together. Running
 * totals and timings come from util::metrics, while figures that describe the moment are taken on
 * the spot: TakeCensus walks the hub's rooms and DataDiskFree asks the file system. Nothing is
 * remembered here between requests. Without the Prometheus library the handler answers 501, while
 * TakeCensus and DataDiskFree are still built.
 */
#include "server/metrics_page.hpp"

#ifdef CONTRACT_HAS_PROMETHEUS
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "conf/settings.hpp"
#include "platform/executors.hpp"
#include "platform/platform.hpp"
#include "util/log.hpp"
#include "util/metrics.hpp"
#include "websocket/connection.hpp"

namespace server {

namespace metrics = util::metrics;

// Connections are counted before the rooms are walked, so the figures come from slightly different
// moments and need not add up.
Census TakeCensus(websocket::Services& services, const RoomKinds& kinds) {
  Census c;
  c.connections = websocket::LiveConnections(services);
  const std::string& screen_room = kinds.screen_prefix;
  const std::string& pad_room = kinds.pad_prefix;
  services.hub.Inspect([&](const std::unordered_map<std::string, websocket::Room>& rooms) {
    c.rooms = rooms.size();
    for (const auto& [id, room] : rooms) {
      std::size_t members = room.members.size();
      // rfind with position 0 can match only at the start, so this is a prefix test. The two tests
      // are independent: a room that fits both prefixes is counted in both.
      if (id.rfind(screen_room, 0) == 0) c.screens += members;
      if (id.rfind(pad_room, 0) == 0) c.pads += members;
      for (const auto& [sender, send] : room.members) {
        c.outbox_largest = std::max(c.outbox_largest, send->QueuedBytes());
      }
    }
  });
  // Connections in no room (a guest that never joined one) count too.
  c.outbox_bytes = websocket::Send::TotalQueued();
  c.pad_bindings = services.cache.Count(websocket::Cache::Space::kPadBinding);
  return c;
}

// The error_code overload keeps a missing folder from throwing; the result is then 0, the same as
// for a full disk. available is the space this process may use, which can be less than what is
// free.
std::uint64_t DataDiskFree() {
  std::error_code ec;
  auto space = std::filesystem::space(conf::DataDir(), ec);
  return ec ? 0 : space.available;
}

#ifdef CONTRACT_HAS_PROMETHEUS
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

MetricFamily Family(std::string name, std::string help, MetricType type) {
  return MetricFamily{std::move(name), std::move(help), type, {}};
}

// Both members are set because the serializer reads the one that fits the family's type, so one
// helper serves counters and gauges.
ClientMetric Value(double v, std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric m;
  m.label = std::move(labels);
  m.counter.value = v;
  m.gauge.value = v;
  return m;
}

MetricFamily One(std::string name, std::string help, MetricType type, double v) {
  MetricFamily f = Family(std::move(name), std::move(help), type);
  f.metric.push_back(Value(v));
  return f;
}

MetricFamily Histogram(std::string name, std::string help, metrics::Timing what) {
  metrics::TimingView view = metrics::Timings(what);
  ClientMetric m;
  m.histogram.sample_count = view.count;
  m.histogram.sample_sum = view.sum_seconds;
  // Prometheus buckets are cumulative, each holding everything up to its bound, while view.buckets
  // holds separate counts: 2, 3 and 1 become 2, 5 and 6.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < metrics::kBuckets.size(); ++i) {
    cumulative += view.buckets[i];
    m.histogram.bucket.push_back({cumulative, metrics::kBuckets[i]});
  }
  MetricFamily f = Family(std::move(name), std::move(help), MetricType::Histogram);
  f.metric.push_back(std::move(m));
  return f;
}

std::string Render(websocket::Services& services, const RoomKinds& kinds) {
  std::vector<MetricFamily> out;
  Census census = TakeCensus(services, kinds);

  MetricFamily conns =
      Family("contract_connections", "Open WebSocket connections by kind.", MetricType::Gauge);
  // Connections that are neither screens nor pads. The min keeps the unsigned difference from
  // wrapping: 10 connections with 7 in such rooms leave 3, and 5 with 6 leave 0.
  std::size_t other =
      census.connections - std::min(census.connections, census.screens + census.pads);
  conns.metric.push_back(Value(double(census.screens), {{"kind", "screen"}}));
  conns.metric.push_back(Value(double(census.pads), {{"kind", "pad"}}));
  conns.metric.push_back(Value(double(other), {{"kind", "other"}}));
  out.push_back(std::move(conns));

  MetricFamily in = Family("contract_messages_in_total", "Messages received, by route class.",
                           MetricType::Counter);
  MetricFamily sent = Family("contract_messages_out_total",
                             "Messages queued to a connection, by the route class that sent them.",
                             MetricType::Counter);
  // One pass fills both families, so each class has a sample in both, even where a count is 0.
  for (const auto& c : metrics::Messages()) {
    in.metric.push_back(Value(double(c.in), {{"class", c.cls}}));
    sent.metric.push_back(Value(double(c.out), {{"class", c.cls}}));
  }
  out.push_back(std::move(in));
  out.push_back(std::move(sent));

  out.push_back(One("contract_strokes_relayed_total", "Pen strokes relayed to the big screens.",
                    MetricType::Counter, double(metrics::Total(metrics::Count::kStrokesRelayed))));
  out.push_back(One("contract_outbox_bytes", "Unsent bytes waiting in every connection's outbox.",
                    MetricType::Gauge, double(census.outbox_bytes)));
  out.push_back(One("contract_outbox_largest_bytes", "Unsent bytes of the fullest outbox.",
                    MetricType::Gauge, double(census.outbox_largest)));
  out.push_back(One("contract_rooms", "Rooms alive (a big screen's, a pad slot's, a waiting room).",
                    MetricType::Gauge, double(census.rooms)));
  out.push_back(One("contract_pad_bindings", "Pad binding markers held by live connections.",
                    MetricType::Gauge, double(census.pad_bindings)));

  MetricFamily closes = Family("contract_connections_closed_total",
                               "Connections ended, by reason and close code.", MetricType::Counter);
  struct Reason {
    metrics::Count count;
    const char* reason;
    const char* code;
  };
  // Each row becomes one series. Two rows share code 1006, so the reason label is what tells them
  // apart. code is text, which lets a close by the client carry "peer" in place of a number.
  static const Reason kReasons[] = {
      {metrics::Count::kClosedByteBudget, "byte_budget", "1008"},
      {metrics::Count::kClosedWriteDeadline, "write_deadline", "1006"},
      {metrics::Count::kClosedReadDeadline, "read_deadline", "1006"},
      {metrics::Count::kClosedByClient, "client", "peer"},
      {metrics::Count::kClosedFault, "protocol_fault", "1002"},
      {metrics::Count::kClosedGoingAway, "going_away", "1001"},
  };
  for (const auto& r : kReasons)
    closes.metric.push_back(
        Value(double(metrics::Total(r.count)), {{"code", r.code}, {"reason", r.reason}}));
  out.push_back(std::move(closes));

  out.push_back(Histogram("contract_store_call_seconds",
                          "Time of a store call, its wait for a connection included.",
                          metrics::Timing::kStoreCall));
  // The backlog is the difference of two running totals: 12 queued and 9 done give 3. They are
  // read one after the other, so done may have passed queued by then, and the min makes that 0.
  std::uint64_t queued = metrics::Total(metrics::Count::kThumbnailsQueued);
  std::uint64_t done = metrics::Total(metrics::Count::kThumbnailsDone);
  out.push_back(One("contract_thumbnails_queued", "Thumbnails waiting or being made.",
                    MetricType::Gauge, double(queued - std::min(queued, done))));
  out.push_back(Histogram("contract_thumbnail_seconds", "Time from upload to thumbnail.",
                          metrics::Timing::kThumbnail));
  out.push_back(One("contract_log_lines_dropped_total", "Log lines dropped under load.",
                    MetricType::Counter, double(util::Log::Instance().Dropped())));
  // duration<double> turns the lag into seconds with a fraction, whatever unit LoopLag returns.
  out.push_back(
      One("contract_loop_lag_seconds",
          "How long a task posted to the busiest event loop waited (sampled each second).",
          MetricType::Gauge, std::chrono::duration<double>(platform::LoopLag()).count()));
  // Sampled once, so the three process figures below belong together.
  platform::ProcessUse use = platform::ProcessNow();
  out.push_back(One("process_resident_memory_bytes", "Resident memory.", MetricType::Gauge,
                    double(use.resident_bytes)));
  out.push_back(One("process_open_fds", "Open descriptors (handles on Windows).", MetricType::Gauge,
                    double(use.open_files)));
  out.push_back(One("process_cpu_seconds_total", "User and system CPU time.", MetricType::Counter,
                    use.cpu_seconds));
  out.push_back(One("contract_data_disk_free_bytes", "Free space on the data folder's disk.",
                    MetricType::Gauge, double(DataDiskFree())));
  return prometheus::TextSerializer().Serialize(out);
}

}  // namespace

Handler MetricsPage(websocket::Services& services, RoomKinds kinds) {
  // services is captured by reference and must outlive the handler; kinds is copied.
  return [&services, kinds](HttpRequest&, HttpResponse& res) {
    res.Text(200, "text/plain; version=0.0.4; charset=utf-8", Render(services, kinds));
    // A cached page would show old figures as current.
    res.Set("Cache-Control", "no-store");
  };
}
#else
// Has the same signature as the real page, so the caller needs no condition for the build.
Handler MetricsPage(websocket::Services&, RoomKinds) {
  return [](HttpRequest&, HttpResponse& res) {
    res.Text(501, "text/plain; charset=utf-8", "metrics are not part of this build\n");
  };
}
#endif

}  // namespace server
