#pragma once
#include <initializer_list>
#include <string_view>

namespace util {

// A diagnostic line on standard output only (not the application log), made of the given
// pieces. Some lines are written for every delivered stroke, so no piece is copied on the heap.
void DiagParts(std::initializer_list<std::string_view> parts);
inline void Diag(std::string_view line) {
  DiagParts({line});
}

}  // namespace util
