#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "conf/limits.hpp"
#include "server/address_range.hpp"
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
  std::vector<server::AddressRange> manage_allow;
  // Who may send the big-screen commands (ContractPc); empty allows everyone.
  std::vector<server::AddressRange> screen_allow;
  // Origins ("http://host:port") whose pages may call the management API from another origin;
  // empty lets every origin call it (CORS "*").
  std::vector<std::string> manage_origins;
  // A pad's strokes, resets and delays are relayed only from the connection bound to its slot.
  bool pad_binding_required = false;
  // EVENT_LOCKDOWN: lockdown forced on, whatever the console's switch says.
  bool event_lockdown = false;
  // Host names (lower case, no port) management requests may name besides IP literals and
  // "localhost" (MANAGE_HOSTS): any other name is a DNS rebinding.
  std::vector<std::string> manage_hosts;
  // Open connections one remote address may hold (MAX_CONNECTIONS_PER_ADDRESS); this machine's
  // own addresses are not counted.
  std::size_t connections_per_address = conf::kSession.connections_per_address;
  // Bytes queued for sending on every connection together (SEND_BUDGET_TOTAL).
  std::uint64_t send_budget_total = conf::kWebSocket.send_budget_total;
  // Largest multipart body accepted (UPLOAD_MAX_BYTES).
  std::uint64_t upload_max_bytes = conf::kHttp.upload_bytes;
  // Largest round an export takes on (EXPORT_MAX_BYTES): its images and ink as stored.
  std::uint64_t export_max_bytes = conf::kExport.round_bytes;

  // Reads the environment; fails when AES_KEY is missing or not 16 bytes, IO_THREADS is not
  // a number from 1 to 64, an allow-list holds something other than addresses and ranges (or
  // nothing at all, like "," or " "), an origin is not "scheme://host[:port]", or a switch is
  // not 0/1.
  static util::Error FromEnvironment(Settings& out);

  // Lockdown: EVENT_LOCKDOWN, or the console's switch (LockdownSwitch). Under it the
  // management API and the screen commands come from this machine only (unless their
  // allow-lists are set), pads prove their slot, and cross-origin callers must be listed.
  bool Lockdown() const;
  const std::vector<server::AddressRange>& ManageAllow() const;
  const std::vector<server::AddressRange>& ScreenAllow() const;
  bool PadBindingRequired() const { return pad_binding_required || Lockdown(); }
  // Cross-origin management calls are checked against manage_origins.
  bool OriginsChecked() const { return Lockdown() || !manage_origins.empty(); }
};

// The console's lockdown switch, stored in the database and read at start: one flag for the
// whole process, read by every guard.
bool LockdownSwitch();
void SetLockdownSwitch(bool on);
// 127.0.0.1 and ::1: "this machine" for lockdown and the per-address connection cap.
const std::vector<server::AddressRange>& ThisMachine();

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
