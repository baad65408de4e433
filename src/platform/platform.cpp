// The platform layer's parts alike on every system; platform_windows.cpp and platform_posix.cpp
// hold the rest.
#include "platform/platform.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

// "+0800": the local and the UTC reading of the same moment compared (strftime's %z gives the
// zone's name on Windows' runtime).
std::string ZoneOffset(std::time_t t) {
  std::tm local = LocalTime(t);
  std::tm utc = UtcTime(t);
  long days = local.tm_yday - utc.tm_yday;
  if (local.tm_year != utc.tm_year) days = local.tm_year > utc.tm_year ? 1 : -1;
  long seconds = days * 86400 + (local.tm_hour - utc.tm_hour) * 3600L +
                 (local.tm_min - utc.tm_min) * 60L + (local.tm_sec - utc.tm_sec);
  long minutes = (seconds < 0 ? -seconds : seconds) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return buf;
}

void ExitNow(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path PathFromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

bool CanWriteIn(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path probe = dir / ".write-probe";
  std::FILE* f = OpenFile(probe, "wb");
  if (!f) return false;
  std::fclose(f);
  fs::remove(probe, ec);
  return true;
}

}  // namespace platform
