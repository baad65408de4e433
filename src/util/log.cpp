#include "util/log.hpp"

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "platform/platform.hpp"
#include "util/json_writer.hpp"
#include "util/log_file.hpp"

namespace util {

namespace {

// spdlog sink over the size-rotated, gzipping log file.
class RotatingFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  explicit RotatingFileSink(std::filesystem::path path) : file_(std::move(path), {}) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line(msg.payload.data(), msg.payload.size());
    line += '\n';
    file_.Write(line);
  }
  void flush_() override { file_.Flush(); }

 private:
  LogFile file_;
};

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  return MillisStamp(now, "%Y-%m-%dT%H:%M:%S", false) +
         platform::ZoneOffset(std::chrono::system_clock::to_time_t(now));
}

}  // namespace

std::string ClipForLog(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…(" + std::to_string(text.size()) + " bytes)";
}

struct Log::Impl {
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::logger> logger;
  std::size_t reported_drops = 0;
};

// Entries wait for the log's own thread in a bounded queue: a burst of entries costs an event
// loop a copy each, never a write, a flush or a rotation. Past the bound the oldest entries are
// dropped and counted.
Log::Log() : impl_(new Impl) {
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  auto file = std::make_shared<RotatingFileSink>(FileNameForToday());
  impl_->pool = std::make_shared<spdlog::details::thread_pool>(conf::kLog.queued_entries, 1);
  // The logger writes standard output first, then the file (which writes each entry through).
  impl_->logger =
      std::make_shared<spdlog::async_logger>("app", spdlog::sinks_init_list{out, file}, impl_->pool,
                                             spdlog::async_overflow_policy::overrun_oldest);
  // Lines end in LF on every system, as the file's do (spdlog's own ending is CR LF on Windows).
  impl_->logger->set_formatter(
      std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, "\n"));
  impl_->logger->set_level(spdlog::level::info);
  impl_->logger->flush_on(spdlog::level::info);  // done by the log's thread after each entry
}

Log& Log::Instance() {
  static Log* log = new Log();  // never destroyed: entries may come from exiting threads
  return *log;
}

namespace {
std::filesystem::path& Folder() {
  static std::filesystem::path folder = "runtime/log";
  return folder;
}
}  // namespace

void Log::SetFolder(std::filesystem::path folder) {
  Folder() = std::move(folder);
}

std::filesystem::path Log::FileNameForToday() {
  std::tm tm = platform::LocalTime(std::time(nullptr));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return Folder() / (std::string(buf) + ".log");
}

std::string Log::ShortCaller(std::string_view file, std::uint_least32_t line) {
  // folder/file:line
  auto last = file.find_last_of("/\\");
  if (last != std::string_view::npos && last > 0) {
    auto prev = file.find_last_of("/\\", last - 1);
    if (prev != std::string_view::npos) file = file.substr(prev + 1);
  }
  return std::string(file) + ":" + std::to_string(line);
}

std::string Log::FormatLine(std::string_view level, std::string_view time, std::string_view caller,
                            std::string_view msg, const std::vector<std::string>& values) {
  std::string data;
  if (values.empty()) {
    data = "<nil>";
  } else {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i) data += ' ';
      data += values[i];
    }
  }
  data += '\n';
  JsonWriter w;
  w.BeginObject();
  w.Key("level").String(level);
  w.Key("time").String(time);
  w.Key("caller").String(caller);
  w.Key("msg").String(msg);
  w.Key("data").String(data);
  w.EndObject();
  return w.Take();
}

void Log::Write(std::string_view level, const LogMsg& msg, std::vector<std::string> values) {
  std::string line =
      FormatLine(level, NowText(),
                 ShortCaller(msg.where.file, static_cast<std::uint_least32_t>(msg.where.line)),
                 msg.text, values);
  impl_->logger->log(level == "error" ? spdlog::level::err : spdlog::level::info, "{}", line);
}

void Log::FlushSoon() {
  std::size_t dropped = Dropped();
  if (dropped != impl_->reported_drops) {
    Error(conf::msg::kLogLinesDropped, dropped - impl_->reported_drops);
    impl_->reported_drops = dropped;
  }
  impl_->logger->flush();
}

void Log::Flush() {
  impl_->logger->flush();
  // The flush is queued behind every entry: once the queue is empty, they have been taken.
  for (int i = 0; i < 300 && impl_->pool->queue_size() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the last one being written
}

std::size_t Log::Dropped() const {
  return impl_->pool->overrun_counter();
}

namespace {
void FlushLater(std::shared_ptr<boost::asio::steady_timer> timer) {
  timer->expires_after(std::chrono::seconds(1));
  timer->async_wait([timer](boost::system::error_code ec) {
    if (ec) return;
    std::fflush(stdout);
    Log::Instance().FlushSoon();
    FlushLater(timer);
  });
}
}  // namespace

void FlushLogsEverySecond(boost::asio::io_context& loop) {
  FlushLater(std::make_shared<boost::asio::steady_timer>(loop));
}

}  // namespace util
