/*
 * Joins the pieces into one per-thread buffer, newline included, and hands the whole line to
 * stdout in one write.
 */
#include "util/diag.hpp"

#include <cstdio>
#include <string>

#include "platform/per_thread.hpp"

namespace util {

void DiagParts(std::initializer_list<std::string_view> parts) {
  thread_local platform::PerThread<std::string> scratch;
  std::string& line = *scratch;
  line.clear();
  for (std::string_view p : parts) line += p;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace util
