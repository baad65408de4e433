#include "util/diag.hpp"

#include <cstdio>
#include <string>

namespace util {

void Diag(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stdout);
}

}  // namespace util
