// Conditional and range headers over any text: dates that parse print back to themselves, and
// a file is answered with a status and a byte range that lie inside it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/http_types.hpp"
#include "server/static_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path file = [] {
    auto p = std::filesystem::temp_directory_path() / "fuzz-http-dates.txt";
    std::ofstream(p, std::ios::binary) << std::string(1000, 'x');
    return p;
  }();
  std::string text(reinterpret_cast<const char*>(data), size);
  if (auto t = server::ParseHttpDate(text)) {
    if (server::ParseHttpDate(server::HttpDate(*t)) != t) std::abort();
  }
  // The input split in three: Range, If-Range, If-Modified-Since.
  auto a = text.find('\n'), b = a == std::string::npos ? a : text.find('\n', a + 1);
  server::HttpRequest req;
  req.method = "GET";
  req.headers["Range"] = text.substr(0, a);
  if (a != std::string::npos) req.headers["If-Range"] = text.substr(a + 1, b - a - 1);
  if (b != std::string::npos) req.headers["If-Modified-Since"] = text.substr(b + 1);
  server::HttpResponse res;
  server::ServeFile(req, res, file);
  if (res.file && res.file->offset + res.file->length > 1000) std::abort();
  return 0;
}
