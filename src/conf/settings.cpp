#include "conf/settings.hpp"

#include <cstdlib>

#include "util/numbers.hpp"
#include "util/platform.hpp"

namespace conf {

namespace {
CommandLine& ArgsStore() {
  static CommandLine args;
  return args;
}
Settings& SettingsStore() {
  static Settings settings;
  return settings;
}
std::string Env(const char* name) {
  return util::platform::GetEnv(name);
}
}  // namespace

CommandLine CommandLine::Parse(const std::vector<std::string>& args) {
  CommandLine out;
  if (!args.empty()) out.program = args[0];
  if (args.size() >= 2) out.env_key = args[1];
  if (args.size() >= 3) out.port = args[2];
  if (args.size() >= 4) out.no_encrypt = args[3] == "no_encrypt";
  return out;
}

util::Error Settings::FromEnvironment(Settings& out) {
  out.aes_key = Env("AES_KEY");
  out.session_secret = Env("SESSION_SECRET");
  out.vendor_test = Env("VENDOR_URL_TEST");
  out.vendor_pre = Env("VENDOR_URL_PRE");
  out.vendor_master = Env("VENDOR_URL_MASTER");
  out.app_data = util::platform::AppDataDir();
  if (std::string loops = Env("IO_THREADS"); !loops.empty()) {
    auto n = util::ParseWhole<unsigned>(loops);
    if (!n || *n < 1 || *n > 64)
      return util::Error::Of("IO_THREADS must be a number from 1 to 64, it is \"" + loops + "\"");
    out.io_threads = *n;
  }
  if (std::string max = Env("UPLOAD_MAX_BYTES"); !max.empty()) {
    auto n = util::ParseWhole<std::uint64_t>(max);
    if (!n || *n < 1)
      return util::Error::Of("UPLOAD_MAX_BYTES must be a positive number of bytes, it is \"" + max +
                             "\"");
    out.upload_max_bytes = *n;
  }
  if (auto err = util::ParseAddressRanges(Env("MANAGE_ALLOW"), out.manage_allow))
    return util::Error::Of("MANAGE_ALLOW must list addresses or CIDR ranges: " + err.Text());
  if (out.aes_key.empty()) {
    return util::Error::Of(
        "AES_KEY is not set: put a 16-character key in the environment or in .env");
  }
  if (out.aes_key.size() != 16) {
    return util::Error::Of("AES_KEY must be exactly 16 bytes, it has " +
                           std::to_string(out.aes_key.size()));
  }
  return {};
}

const CommandLine& Args() {
  return ArgsStore();
}
void SetArgs(CommandLine args) {
  ArgsStore() = std::move(args);
}
const Settings& Get() {
  return SettingsStore();
}
void Set(Settings settings) {
  SettingsStore() = std::move(settings);
}

std::filesystem::path DataDir() {
  return Get().app_data / "contract";
}
std::filesystem::path UploadDir() {
  return DataDir() / "upload";
}

std::filesystem::path RuntimeFile(std::string_view relative) {
  static const std::filesystem::path dir = util::platform::ExecutableDir();
  return dir / util::platform::PathFromUtf8(relative);
}

std::filesystem::path LogDir() {
  std::filesystem::path beside = RuntimeFile("runtime/log");
  if (util::platform::CanWriteIn(beside)) return beside;
  return util::platform::AppDataDir() / "contract-log";
}

}  // namespace conf
