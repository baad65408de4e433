#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace util {

// SHA-256 over data given in parts; the digest in lower-case hex, as sha256sum prints it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view data);
  std::string HexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

// The SHA-256 and size of a file, read in 64 KiB parts.
Error Sha256OfFile(const std::filesystem::path& file, std::string& hex, std::uint64_t& bytes);

}  // namespace util
