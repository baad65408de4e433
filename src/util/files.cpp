/*
 * File system helpers that ask std::filesystem through error codes, so a failed query becomes a
 * plain result instead of an exception. CopyFile streams through a fixed buffer and leaves err
 * untouched on success.
 */
#include "util/files.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "platform/platform.hpp"
#include "util/aes.hpp"

namespace util {
namespace fs = std::filesystem;

bool IsExist(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  return !ec && fs::exists(st);
}

std::int64_t CopyFile(const fs::path& dst, const fs::path& src, Error& err) {
  std::ifstream in(src, std::ios::binary);
  if (!in) {
    err = Error::Of("open " + platform::Utf8(src) + ": no such file or directory");
    std::cout << "open file err = " << err.Text() << "\n";
    return 0;
  }
  // Must be asked before the ofstream below creates dst, or a new file would look like an old one.
  bool existed = IsExist(dst);
  std::ofstream out(dst, std::ios::binary);
  if (!out) {
    err = Error::Of("open " + platform::Utf8(dst) + ": cannot create file");
    std::cout << "open file err = " << err.Text() << "\n";
    return 0;
  }
  if (!existed) {
    std::error_code ec;
    fs::permissions(dst, fs::perms(0755), ec);
  }
  std::int64_t written = 0;
  char buf[64 * 1024];
  while (in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and sets the fail state, yet its bytes still have to be
    // written.
    auto n = in.gcount();
    if (n <= 0) break;
    out.write(buf, n);
    if (!out) {
      err = Error::Of("write " + platform::Utf8(dst) + ": failed");
      return written;
    }
    written += n;
  }
  // Closing flushes the buffer, so a write error may show first here.
  out.close();
  if (!out) err = Error::Of("close " + platform::Utf8(dst) + ": failed");
  return written;
}

bool IsDir(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) {
    std::cerr << "stat " << platform::Utf8(path) << ": "
              << (ec ? ec.message() : "no such file or directory") << "\n";
    return false;
  }
  return fs::is_directory(st);
}

fs::path TempFilePath(std::string_view prefix) {
  std::string rnd = RandomBytes(8);
  static const char* hex = "0123456789abcdef";
  std::string name(prefix);
  // Two digits a byte: 0xA7 adds a7, and 8 bytes add 16 characters.
  for (unsigned char c : rnd) {
    name += hex[c >> 4];
    name += hex[c & 15];
  }
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = ".";
  return dir / name;
}

}  // namespace util
