#pragma once
#include <filesystem>

#include "server/router.hpp"

namespace server {

// The stock API documentation viewer under /swagger/; its description document is fetched
// from the loopback address at port 3003.
Handler DocsHandler(std::filesystem::path assets);

}  // namespace server
