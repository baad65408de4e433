#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// True when the file system reports something at path; any error gives false.
bool IsExist(const std::filesystem::path& path);
// Copies src to dst (created with 0755 when missing); returns the bytes written.
std::int64_t CopyFile(const std::filesystem::path& dst, const std::filesystem::path& src,
                      Error& err);
// True when path is a folder; the reason it cannot be examined goes to standard error.
bool IsDir(const std::filesystem::path& path);
// A fresh, unguessable temporary file path starting with prefix (spooled bodies, test folders).
std::filesystem::path TempFilePath(std::string_view prefix);

}  // namespace util
