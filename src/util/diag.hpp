#pragma once
#include <string_view>

namespace util {

// A diagnostic line on standard output only (not the application log).
void Diag(std::string_view line);

}  // namespace util
