#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace conf {

// Parses the text of a .env file: KEY=VALUE lines, "export " prefixes, # comments,
// single- or double-quoted values.
std::map<std::string, std::string> ParseEnvText(std::string_view text);
// Loads the file into the process environment; variables already set keep their values.
// A missing or unreadable file is ignored.
void LoadEnvFile(const std::filesystem::path& path);

}  // namespace conf
