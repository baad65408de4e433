#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/error.hpp"

namespace boost::asio {
class io_context;
}

namespace util {

// Where a call was written; filled by default arguments at the call site.
struct SourcePlace {
  static SourcePlace Current(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return {file, line};
  }
  const char* file;
  int line;
};

// The message of a log entry together with the place that wrote it.
struct LogMsg {
  template <class S>
  requires std::is_convertible_v<const S&, std::string_view> LogMsg(
      const S& s, SourcePlace place = SourcePlace::Current())
      : text(s), where(place) {}
  std::string_view text;
  SourcePlace where;
};

struct Nil {};
inline constexpr Nil nil{};

// Renders one extra value of an entry as text.
inline std::string LogText(std::string_view s) {
  return std::string(s);
}
inline std::string LogText(const char* s) {
  return s ? std::string(s) : "<nil>";
}
inline std::string LogText(const std::string& s) {
  return s;
}
inline std::string LogText(Nil) {
  return "<nil>";
}
inline std::string LogText(const Error& e) {
  return e ? e.Text() : "<nil>";
}
inline std::string LogText(bool b) {
  return b ? "true" : "false";
}
template <class T>
requires std::is_arithmetic_v<T> std::string LogText(T v) {
  return std::to_string(v);
}

// At most max bytes of text, cut at a character boundary, with the size left out when cut.
std::string ClipForLog(std::string_view text, std::size_t max);

// The application log: one JSON object per line, to standard output and to a daily file.
class Log {
 public:
  // The one log of the process, created on first use (safe under concurrent first use).
  static Log& Instance();

  template <class... V>
  void Info(LogMsg msg, const V&... values) {
    Write("info", msg, {LogText(values)...});
  }
  template <class... V>
  void Error(LogMsg msg, const V&... values) {
    Write("error", msg, {LogText(values)...});
  }

  // Builds one line; exposed for tests.
  static std::string FormatLine(std::string_view level, std::string_view time,
                                std::string_view caller, std::string_view msg,
                                const std::vector<std::string>& values);
  static std::string ShortCaller(std::string_view file, std::uint_least32_t line);
  // Name of the log file for the local date at this moment, in the log folder.
  static std::filesystem::path FileNameForToday();
  // The log folder; set before the first entry (default: runtime/log of the working directory).
  static void SetFolder(std::filesystem::path folder);
  // Blocks (up to a few seconds) until every entry so far has reached the file. Never on an
  // event loop: the periodic flush uses FlushSoon.
  void Flush();
  // Asks the log's own thread to flush, after a line saying how many entries were dropped since
  // the last call (if any); returns at once. Called from one timer only.
  void FlushSoon();
  // Entries dropped because the queue was full.
  std::size_t Dropped() const;

 private:
  Log();
  void Write(std::string_view level, const LogMsg& msg, std::vector<std::string> values);
  struct Impl;
  Impl* impl_;
};

inline Log& NewLog() {
  return Log::Instance();
}

// Flushes standard output and the log every second on the given loop, so that lines written
// shortly before the process dies are not lost in a buffer.
void FlushLogsEverySecond(boost::asio::io_context& loop);

}  // namespace util
