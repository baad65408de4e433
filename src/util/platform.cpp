/*
 * Puts one interface over system calls that differ by platform, with the branch chosen at compile
 * time.
 */
#include "util/platform.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

#include <thread>

namespace util::platform {

unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask can allow fewer cores than the machine has. If the call fails, the general
  // count below is used.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1u, std::thread::hardware_concurrency());
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  // The two variants take their arguments in opposite order.
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  gmtime_s(&out, &t);
#else
  gmtime_r(&t, &out);
#endif
  return out;
}

std::string ZoneOffset(std::time_t t) {
  std::tm tm = LocalTime(t);
  char buf[8];
  std::strftime(buf, sizeof buf, "%z", &tm);
  return buf;
}

void SetEnv(const std::string& key, const std::string& value, bool overwrite) {
#ifdef _WIN32
  // _putenv_s always overwrites, so the check comes first.
  if (!overwrite && std::getenv(key.c_str())) return;
  _putenv_s(key.c_str(), value.c_str());
#else
  ::setenv(key.c_str(), value.c_str(), overwrite ? 1 : 0);
#endif
}

void ExitNow(int status) {
  // _Exit need not flush stdio buffers.
  std::fflush(stdout);
  std::_Exit(status);
}

}  // namespace util::platform
