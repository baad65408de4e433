#pragma once
#include <string_view>

namespace conf {

// The server's version: the date and short hash of the commit it was configured from (the
// Windows release zip carries the same), or "dev" outside a git checkout.
std::string_view ServerVersion();

}  // namespace conf
