#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace util {

// A log file rotated by size: the full file is renamed with a UTC time stamp, gzipped,
// and old rotations are pruned by count and age.
class LogFile {
 public:
  struct Limits {
    std::uint64_t max_bytes = 500ull * 1024 * 1024;
    int max_backups = 3;
    int max_age_days = 28;
  };
  LogFile(std::filesystem::path path, Limits limits);
  // Appends one whole entry; a failure only loses the entry for the file.
  void Write(std::string_view entry);
  void Flush();

 private:
  void OpenLocked();
  void RotateLocked();
  void PruneLocked();

  std::filesystem::path path_;
  Limits limits_;
  std::mutex mutex_;
  std::ofstream out_;
  std::uint64_t size_ = 0;
};

// Compresses src into dst with gzip; returns false on any failure.
bool GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst);

// A moment as strftime's format plus ".mmm", in UTC or in local time: log lines and the names of
// rotated files.
std::string MillisStamp(std::chrono::system_clock::time_point at, const char* format, bool utc);

}  // namespace util
