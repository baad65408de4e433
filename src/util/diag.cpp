#include "util/diag.hpp"

#include <cstdio>
#include <string>

namespace util {

void DiagParts(std::initializer_list<std::string_view> parts) {
  thread_local std::string line;
  line.clear();
  for (std::string_view p : parts) line += p;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

}  // namespace util
