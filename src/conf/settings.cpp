/*
 * Turns the environment and the command line into checked, process-wide settings. FromEnvironment
 * runs each variable through a small parser and stops at the first error; the caller then stores
 * the result with Set, and readers reach it through Get. Get and Args hand out references to
 * statics that Set and SetArgs overwrite without a lock, so store them before other threads read.
 * The lockdown switch is a separate atomic that can change while the server runs, and the Settings
 * accessors combine it with the stored values. DataDir and UploadDir build on the stored app_data,
 * so they need Set first.
 */
#include "conf/settings.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

#include "platform/platform.hpp"
#include "util/numbers.hpp"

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
  return platform::GetEnv(name);
}

util::Error AddressList(const char* name, std::vector<server::AddressRange>& out) {
  std::string text = Env(name);
  // The parser's error gets the variable's name in front, so the message tells which setting to
  // correct.
  if (auto err = server::ParseAddressRanges(text, out))
    return util::Error::Of(std::string(name) +
                           " must list addresses or CIDR ranges: " + err.Text());
  // ",", " , " or " " reads as "allow everyone" though someone meant to restrict: refuse it.
  if (out.empty() && !text.empty())
    return util::Error::Of(std::string(name) + " lists no address: \"" + text + "\"");
  return {};
}

// Words match exactly and in lower case, so "ON" is an error. An unset variable writes false,
// whatever out held before.
util::Error SwitchSetting(const char* name, bool& out) {
  std::string text = Env(name);
  if (text.empty() || text == "0" || text == "false" || text == "off" || text == "no") {
    out = false;
  } else if (text == "1" || text == "true" || text == "on" || text == "yes") {
    out = true;
  } else {
    return util::Error::Of(std::string(name) + " must be 1 or 0, it is \"" + text + "\"");
  }
  return {};
}

// A list of names, each lowered and checked by `accept`; what it refuses, or a list of only
// blanks and commas, stops the start with the setting named.
util::Error NameList(const char* name, std::vector<std::string>& out, const char* what,
                     const char* example, bool (*accept)(std::string&)) {
  out.clear();
  std::string text = Env(name);
  for (std::string_view listed : server::SplitList(text)) {
    std::string entry(listed);
    // The unsigned char parameter matters: tolower is undefined for negative char values, which
    // bytes above 127 can be.
    std::transform(entry.begin(), entry.end(), entry.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // accept may also shorten the entry, so the list stores the normalized form and the error
    // quotes that form too.
    if (!accept(entry))
      return util::Error::Of(std::string(name) + " must list " + what + "s like " + example +
                             ": \"" + entry + "\"");
    out.push_back(entry);
  }
  if (out.empty() && !text.empty())
    return util::Error::Of(std::string(name) + " lists no " + what + ": \"" + text + "\"");
  return {};
}

// "http://Host:3001/" -> "http://host:3001": the form browsers send in Origin.
bool AcceptOrigin(std::string& entry) {
  // The entry must not be empty, since back() needs a character.
  if (entry.back() == '/') entry.pop_back();
  std::size_t scheme = entry.find("://");
  return (entry.rfind("http://", 0) == 0 || entry.rfind("https://", 0) == 0) &&
         entry.size() > scheme + 3 && entry.find_first_of("/?#@ ", scheme + 3) == std::string::npos;
}

// Host names as browsers send them in Host, without a port: "Screen.Local." -> "screen.local".
bool AcceptHost(std::string& entry) {
  // A lone "." becomes empty here and is refused below.
  if (entry.back() == '.') entry.pop_back();
  return !entry.empty() &&
         entry.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") == std::string::npos;
}
}  // namespace

// Missing arguments keep the defaults: {"server", "test", "8080"} sets env_key and port and leaves
// encryption on. A fourth argument other than exactly "no_encrypt" also leaves it on.
CommandLine CommandLine::Parse(const std::vector<std::string>& args) {
  CommandLine out;
  if (!args.empty()) out.program = args[0];
  if (args.size() >= 2) out.env_key = args[1];
  if (args.size() >= 3) out.port = args[2];
  if (args.size() >= 4) out.no_encrypt = args[3] == "no_encrypt";
  return out;
}

namespace {

// A positive whole number, when the variable is set.
template <class T>
util::Error CountSetting(const char* name, T& out, const char* unit) {
  std::string text = Env(name);
  // Unset keeps the value already in out, which is how the defaults in Settings survive.
  if (text.empty()) return {};
  auto n = util::ParseWhole<T>(text);
  if (!n || *n < 1) {
    return util::Error::Of(std::string(name) + " must be a positive number of " + unit +
                           ", it is \"" + text + "\"");
  }
  out = *n;
  return {};
}

// Kept outside Settings because an atomic member would make that struct impossible to copy or
// move, and Set moves it.
std::atomic<bool>& Switch() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace

bool LockdownSwitch() {
  // Relaxed order is enough: the flag stands alone and no other data is published through it.
  return Switch().load(std::memory_order_relaxed);
}
void SetLockdownSwitch(bool on) {
  Switch().store(on, std::memory_order_relaxed);
}

// Built once on first use and kept for the whole process, so the accessors below can return
// references to it.
const std::vector<server::AddressRange>& ThisMachine() {
  static const std::vector<server::AddressRange> here = [] {
    std::vector<server::AddressRange> out;
    (void)server::ParseAddressRanges("127.0.0.1, ::1", out);
    return out;
  }();
  return here;
}

bool Settings::Lockdown() const {
  return event_lockdown || LockdownSwitch();
}
// A configured list wins even under lockdown; an empty one becomes this machine only while
// lockdown is on. The choice is made per call, so flipping the switch takes effect at the next
// call.
const std::vector<server::AddressRange>& Settings::ManageAllow() const {
  return manage_allow.empty() && Lockdown() ? ThisMachine() : manage_allow;
}
const std::vector<server::AddressRange>& Settings::ScreenAllow() const {
  return screen_allow.empty() && Lockdown() ? ThisMachine() : screen_allow;
}

// On an error out is already partly filled, so use it only when no error comes back.
util::Error Settings::FromEnvironment(Settings& out) {
  out.aes_key = Env("AES_KEY");
  out.session_secret = Env("SESSION_SECRET");
  out.vendor_test = Env("VENDOR_URL_TEST");
  out.vendor_pre = Env("VENDOR_URL_PRE");
  out.vendor_master = Env("VENDOR_URL_MASTER");
  out.app_data = platform::AppDataDir();
  if (std::string loops = Env("IO_THREADS"); !loops.empty()) {
    auto n = util::ParseWhole<unsigned>(loops);
    // An explicit "0" is refused; the automatic choice is made by leaving the variable unset.
    if (!n || *n < 1 || *n > 64)
      return util::Error::Of("IO_THREADS must be a number from 1 to 64, it is \"" + loops + "\"");
    out.io_threads = *n;
  }
  if (auto err = CountSetting("UPLOAD_MAX_BYTES", out.upload_max_bytes, "bytes")) return err;
  if (auto err = CountSetting("EXPORT_MAX_BYTES", out.export_max_bytes, "bytes")) return err;
  if (auto err = CountSetting("SEND_BUDGET_TOTAL", out.send_budget_total, "bytes")) return err;
  if (auto err =
          CountSetting("MAX_CONNECTIONS_PER_ADDRESS", out.connections_per_address, "connections"))
    return err;
  if (auto err =
          NameList("MANAGE_HOSTS", out.manage_hosts, "host name", "screen-pc.local", AcceptHost))
    return err;
  if (auto err = AddressList("MANAGE_ALLOW", out.manage_allow)) return err;
  if (auto err = AddressList("SCREEN_ALLOW", out.screen_allow)) return err;
  if (auto err = NameList("MANAGE_ORIGINS", out.manage_origins, "origin",
                          "http://192.168.1.20:3001", AcceptOrigin))
    return err;
  if (auto err = SwitchSetting("PAD_BINDING_REQUIRED", out.pad_binding_required)) return err;
  if (auto err = SwitchSetting("EVENT_LOCKDOWN", out.event_lockdown)) return err;
  // The key is checked last, so a bad value in another variable is reported before a missing key.
  if (out.aes_key.empty()) {
    return util::Error::Of(
        "AES_KEY is not set: put a 16-character key in the environment or in .env");
  }
  // size() counts bytes: 16 characters of three UTF-8 bytes each count as 48 and are refused.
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

// With app_data "D:/data" this is "D:/data/contract". Before Set, app_data is empty and the path
// is relative to the working directory.
std::filesystem::path DataDir() {
  return Get().app_data / "contract";
}
std::filesystem::path UploadDir() {
  return DataDir() / "upload";
}

std::filesystem::path RuntimeFile(std::string_view relative) {
  // The executable's folder is looked up once, at the first call.
  static const std::filesystem::path dir = platform::ExecutableDir();
  return dir / platform::PathFromUtf8(relative);
}

// Asks the platform for the data folder instead of Get(), so it works before the settings are
// stored.
std::filesystem::path LogDir() {
  std::filesystem::path beside = RuntimeFile("runtime/log");
  if (platform::CanWriteIn(beside)) return beside;
  return platform::AppDataDir() / "contract-log";
}

}  // namespace conf
