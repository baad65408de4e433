#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "conf/limits.hpp"
#include "util/address_range.hpp"
#include "util/error.hpp"

namespace conf {

// Positional command line: [env-key] [port] [no_encrypt].
struct CommandLine {
  std::string program;
  std::string env_key;  // "test", "pre" or "master"; anything else means "test"
  std::string port = "3001";
  bool no_encrypt = false;

  static CommandLine Parse(const std::vector<std::string>& args);
};

// Deployment settings, read from the environment once the .env file is loaded.
struct Settings {
  std::string aes_key;
  std::string session_secret;
  std::string vendor_test;
  std::string vendor_pre;
  std::string vendor_master;
  std::filesystem::path app_data;  // parent of the data folder "contract"
  unsigned io_threads = 0;         // event loops; 0 means one per usable core
  // Who may call the management API; empty allows everyone.
  std::vector<util::AddressRange> manage_allow;
  // Largest multipart body accepted (UPLOAD_MAX_BYTES).
  std::uint64_t upload_max_bytes = conf::kHttp.upload_bytes;

  // Reads the environment; fails when AES_KEY is missing or not 16 bytes, IO_THREADS is not
  // a number from 1 to 64, or MANAGE_ALLOW holds something other than addresses and ranges.
  static util::Error FromEnvironment(Settings& out);
};

const CommandLine& Args();
void SetArgs(CommandLine args);
const Settings& Get();
void Set(Settings settings);

// Data folder, database file and upload folder below the application data folder.
std::filesystem::path DataDir();
std::filesystem::path UploadDir();
// A file of the runnable folder (page files, locale file, template database, .env): found
// beside the executable, whatever the working directory.
std::filesystem::path RuntimeFile(std::string_view relative);
// runtime/log beside the executable; when that folder cannot be written (an installation under
// Program Files), contract-log beside the data folder.
std::filesystem::path LogDir();

// Whether websocket frames travel encrypted.
inline bool FramesEncrypted() {
  return !Args().no_encrypt;
}

}  // namespace conf
