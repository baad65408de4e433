// What the server logs reaches standard output and the day's file as the same bytes, its time
// with the zone's offset: the Windows release's copies too.
#include <gtest/gtest.h>

#include <cctype>
#include <thread>

#include "support/clients.hpp"
#include "support/server_process.hpp"
#include "util/files.hpp"

using namespace testing_support;

namespace {

// The whole line (without its end) that holds text, and what ends it.
std::pair<std::string, std::string> LineWith(const std::string& all, const std::string& text) {
  auto at = all.find(text);
  if (at == std::string::npos) return {};
  auto start = all.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  auto end = all.find('\n', at);
  if (end == std::string::npos) return {};
  std::string line = all.substr(start, end - start);
  std::string ending = "\n";
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
    ending = "\r\n";
  }
  return {line, ending};
}

// "2026-12-18T06:19:16.669+0800": the time of a line, with the zone's offset.
bool TimeWithOffset(const std::string& line) {
  const std::string key = "\"time\":\"";
  auto at = line.find(key);
  if (at == std::string::npos) return false;
  const std::string shape = "dddd-dd-ddTdd:dd:dd.ddd+dddd\"";
  std::string value = line.substr(at + key.size(), shape.size());
  if (value.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(value[i])) != 0
              : shape[i] == '+' ? value[i] == '+' || value[i] == '-'
                                : value[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

}  // namespace

TEST(LogLines, StandardOutputAndFileAgree) {
  ServerProcess server;
  const std::string marker = util::TempFilePath("marker-").filename().string();
  {
    // A big screen's call is logged with what it sent.
    WsClient screen(server.port());
    screen.Request("ContractPc", "ini", {{"acid", "0"}, {"marker", marker}});
    ASSERT_TRUE(screen.ReceiveJson());
  }
  std::pair<std::string, std::string> printed, filed;
  for (int i = 0; i < 100 && (printed.first.empty() || filed.first.empty()); ++i) {
    printed = LineWith(server.Output(), marker);
    filed = LineWith(server.LogText(), marker);
    if (printed.first.empty() || filed.first.empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(filed.first.empty()) << "no log line in the file";
  EXPECT_EQ(printed.first, filed.first);
  EXPECT_EQ(printed.second, "\n");
  EXPECT_EQ(filed.second, "\n");
  EXPECT_TRUE(TimeWithOffset(filed.first)) << filed.first;
}
