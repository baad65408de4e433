// The static path join never leaves its folder.
#include <cstdint>
#include <filesystem>
#include <string>

#include "server/static_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path root =
      std::filesystem::temp_directory_path() / "contract-fuzz-root";
  // create_directories returns false when the folder already exists, so `|| true` keeps the flag
  // true either way.
  static bool made = std::filesystem::create_directories(root) || true;
  (void)made;
  std::string rel(reinterpret_cast<const char*>(data), size);
  auto joined = server::SafeJoin(root, rel);
  if (joined) {
    // Both sides are resolved before comparing; a relative path that starts with ".." lies outside
    // root.
    auto rel_path = std::filesystem::weakly_canonical(*joined).lexically_relative(
        std::filesystem::weakly_canonical(root));
    if (!rel_path.empty() && *rel_path.begin() == "..") __builtin_trap();
  }
  return 0;
}
