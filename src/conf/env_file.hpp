#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace conf {

// Parses the text of a .env file: KEY=VALUE lines, "export " prefixes, # comments,
// single- or double-quoted values.
std::map<std::string, std::string> ParseEnvText(std::string_view text);
// Loads the file into the process environment; variables already set keep their values.
// A missing or unreadable file is ignored.
void LoadEnvFile(const std::filesystem::path& path);
// A first start, the release just unpacked: no AES_KEY in the environment and no .env file at
// all. Then a random 16-character key is written to a new .env at path, for the operator to read
// (and never logged). `written` says whether it was; a file that cannot be made is the error.
util::Error WriteFirstRunKey(const std::filesystem::path& path, bool key_in_environment,
                             bool& written);

}  // namespace conf
