#pragma once
#include <filesystem>
#include <string>

#include "server/router.hpp"
#include "util/error.hpp"

namespace server {

// Loads and renders the page template once; fails when it is missing or does not parse.
util::Error LoadPage(const std::filesystem::path& path, std::string& rendered);
Handler PageHandler(std::string rendered);

}  // namespace server
