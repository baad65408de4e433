#pragma once
#include <filesystem>
#include <map>
#include <string>

#include "util/error.hpp"

namespace conf {

// The locale dictionary: filled once at start-up, looked up by nothing yet.
std::map<std::string, std::string>& Dictinary();
// Reads the YAML mapping at path into the dictionary; on failure it is left untouched.
util::Error LoadLocales(const std::filesystem::path& path);

}  // namespace conf
