/*
 * Appends entries to a file and, when the next one would push it past the byte limit, renames it,
 * packs it and starts afresh. Write opens the file on first use, so building a LogFile touches no
 * disk. Methods ending in Locked expect mutex_ to be held, and Write is where they are entered.
 * size_ tracks the length so that no write has to ask the file system.
 */
#include "util/log_file.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/platform.hpp"

namespace util {
namespace fs = std::filesystem;

LogFile::LogFile(fs::path path, Limits limits) : path_(std::move(path)), limits_(limits) {}

void LogFile::OpenLocked() {
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  out_.open(path_, std::ios::binary | std::ios::app);
  size_ = out_ ? fs::file_size(path_, ec) : 0;
  // file_size reports failure as the largest possible value, which would make the next write
  // rotate at once.
  if (ec) size_ = 0;
}

void LogFile::Write(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (!out_.is_open()) OpenLocked();
  // An entry larger than the limit still goes whole into an empty file. With a limit of 100 and 90
  // bytes written, 10 more fit and 11 rotate first.
  if (size_ > 0 && size_ + entry.size() > limits_.max_bytes) RotateLocked();
  // After a failed open the entry is dropped, and the next Write tries to open again.
  if (!out_) return;
  out_.write(entry.data(), static_cast<std::streamsize>(entry.size()));
  out_.flush();
  size_ += entry.size();
}

void LogFile::Flush() {
  std::lock_guard lock(mutex_);
  if (out_.is_open()) out_.flush();
}

void LogFile::RotateLocked() {
  // Windows does not rename a file that is still open this way, so the stream closes first.
  out_.close();
  std::string full = MillisStamp(std::chrono::system_clock::now(), "%Y-%m-%dT%H-%M-%S", true);
  fs::path rotated =
      path_.parent_path() / (path_.stem().string() + "-" + full + path_.extension().string());
  std::error_code ec;
  fs::rename(path_, rotated, ec);
  fs::path packed = rotated;
  packed += ".gz";
  // The plain copy goes only once its archive is complete. If the rename failed, OpenLocked
  // carries on appending to the old file.
  if (!ec && GzipFile(rotated, packed)) fs::remove(rotated, ec);
  PruneLocked();
  OpenLocked();
}

void LogFile::PruneLocked() {
  // Rotations of this file carry its stem, a hyphen and a time stamp.
  std::string prefix = path_.stem().string() + "-";
  struct Backup {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Backup> backups;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path_.parent_path(), ec)) {
    std::string name = platform::Utf8(entry.path().filename());
    if (name.rfind(prefix, 0) == 0 && entry.path() != path_) {
      backups.push_back({entry.path(), entry.last_write_time(ec)});
    }
  }
  std::sort(backups.begin(), backups.end(),
            [](const Backup& a, const Backup& b) { return a.time > b.time; });
  auto cutoff = fs::file_time_type::clock::now() - std::chrono::hours(24 * limits_.max_age_days);
  for (std::size_t i = 0; i < backups.size(); ++i) {
    // Newest come first, so i is the number of newer backups: with max_backups 3, indexes 0 to 2
    // stay unless they are past the cutoff.
    if (static_cast<int>(i) >= limits_.max_backups || backups[i].time < cutoff) {
      fs::remove(backups[i].path, ec);
    }
  }
}

bool GzipFile(const fs::path& src, const fs::path& dst) {
  std::FILE* in = platform::OpenFile(src, "rb");
  if (!in) return false;
  gzFile out = static_cast<gzFile>(platform::GzOpen(dst, "wb"));
  if (!out) {
    std::fclose(in);
    return false;
  }
  std::vector<char> buf(64 * 1024);
  bool ok = true;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), in)) {
    if (gzwrite(out, buf.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
      ok = false;
      break;
    }
  }
  std::fclose(in);
  // Closing writes out the last compressed data, so a full disk may show up only here.
  if (gzclose(out) != Z_OK) ok = false;
  return ok;
}

std::string MillisStamp(std::chrono::system_clock::time_point at, const char* format, bool utc) {
  using namespace std::chrono;
  std::time_t t = system_clock::to_time_t(at);
  auto ms = duration_cast<milliseconds>(at.time_since_epoch()).count() % 1000;
  std::tm tm = utc ? platform::UtcTime(t) : platform::LocalTime(t);
  char base[48];
  std::strftime(base, sizeof base, format, &tm);
  char out[64];
  std::snprintf(out, sizeof out, "%s.%03d", base, static_cast<int>(ms));
  return out;
}

}  // namespace util
