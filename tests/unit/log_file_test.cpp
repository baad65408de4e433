#include "util/log_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace fs = std::filesystem;

TEST(LogFile, RotatesGzipsAndKeepsThree) {
  fs::path dir = util::TempFilePath("contract-logs-");
  util::LogFile file(dir / "2026-12-16.log", {100, 3, 28});
  std::string entry(40, 'x');
  entry += '\n';
  for (int i = 0; i < 30; ++i) {
    file.Write(entry);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // distinct rotation names
  }
  int gz = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name == "2026-12-16.log") {
      EXPECT_LE(fs::file_size(e.path()), 100u);
    } else {
      EXPECT_EQ(name.rfind("2026-12-16-", 0), 0u) << name;
      EXPECT_EQ(e.path().extension(), ".gz") << name;
      ++gz;
    }
  }
  EXPECT_EQ(gz, 3);
  fs::remove_all(dir);
}

TEST(LogFile, ConcurrentWritersKeepEntriesWhole) {
  fs::path dir = util::TempFilePath("contract-logs-");
  {
    util::LogFile file(dir / "day.log", {});
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
      writers.emplace_back([&file, t] {
        std::string line = std::string(200, static_cast<char>('a' + t)) + "\n";
        for (int i = 0; i < 200; ++i) file.Write(line);
      });
    }
    for (auto& w : writers) w.join();
  }
  std::ifstream in(dir / "day.log");
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 200u);
    EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos);
    ++lines;
  }
  EXPECT_EQ(lines, 800);
  fs::remove_all(dir);
}

// Logged bodies are cut at a character boundary, so a cut entry is still valid UTF-8.
TEST(Log, ClipKeepsWholeCharacters) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  } cases[] = {
      {"short", 10, "short"},
      {"exactly10!", 10, "exactly10!"},
      {"abcdefghijk", 3, "abc…(11 bytes)"},
      {"ab签名", 4, "ab…(8 bytes)"},  // 签 takes bytes 2..4: not split
      {"签名签名", 6, "签名…(12 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(util::ClipForLog(c.text, c.max), c.want) << c.text;
}

// A log line's time ends in the zone's offset, east positive, with half hours and across the
// year's turn, computed the same on every platform.
TEST(Log, ZoneOffsetOfTheLocalZone) {
  const char* saved = std::getenv("TZ");
  std::string before = saved ? saved : "";
  struct Case {
    const char* tz;
    std::time_t at;
    const char* offset;
  } cases[] = {{"UTC0", 0, "+0000"},
               {"CST-8", 1766050000, "+0800"},
               {"NST3:30", 1766050000, "-0330"},
               {"IST-5:30", 1767225599, "+0530"},  // 23:59:59 UTC on Dec 31: local is Jan 1
               {"HST10", 1767225600, "-1000"}};    // 00:00 UTC on Jan 1: local is Dec 31
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(platform::ZoneOffset(c.at), c.offset) << c.tz;
  }
  if (saved) {
    setenv("TZ", before.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
