#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Every call that differs between Windows and POSIX systems lives here, and only here.
namespace platform {

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
// Numeric zone offset of local time, such as +0800.
std::string ZoneOffset(std::time_t t);
// An environment variable as UTF-8 text; empty when it is not set.
std::string GetEnv(const char* name);
// Whether an environment variable is set at all, even to the empty text.
bool HasEnv(const char* name);
// Sets an environment variable unless it is already set (overwrite=false).
void SetEnv(const std::string& key, const std::string& value, bool overwrite);
// Cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// What the process uses now; a value the system would not tell is 0.
struct ProcessUse {
  std::uint64_t resident_bytes = 0;
  std::uint64_t open_files = 0;  // descriptors (handles on Windows)
  double cpu_seconds = 0;        // user and system time since the start
};
ProcessUse ProcessNow();
// Ends the process at once, without unwinding.
[[noreturn]] void ExitNow(int status);
// Standard output into a file or pipe is written in 64 KiB blocks (it is flushed every second
// and at exit); a terminal keeps its lines. Diagnostic lines come with every stroke.
void BufferStandardOutput();

// Paths as UTF-8 text and back. C interfaces (SQLite, libvips, Beast's files) take Utf8(path):
// path.string() is the ANSI code page on Windows, where C:\Users\张三 does not survive it.
std::string Utf8(const std::filesystem::path& path);
std::filesystem::path PathFromUtf8(std::string_view text);
// fopen and gzopen of a path, whatever its characters.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);
void* GzOpen(const std::filesystem::path& path, const char* mode);  // a gzFile

// The folder of the running executable: runtime files are found from it, never from the working
// directory (an autostart entry runs in System32).
std::filesystem::path ExecutableDir();
// The per-user application-data folder: the Roaming known folder on Windows; elsewhere $APPDATA
// when set, else $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path AppDataDir();
// True when files can be created in `dir`, which is created if missing.
bool CanWriteIn(const std::filesystem::path& dir);

// Starting this executable when the current user logs on: the user's Run entry on Windows (no
// administrator rights); other systems leave it to their service manager. False, with why,
// when it cannot be read or changed.
bool AutoStartSupported();
bool AutoStart(bool& on, std::string& why);
bool SetAutoStart(bool on, std::string& why);

// The machine's addresses, one per address of each network interface that is up, so that the
// operator can pick the event network's: interface name, address text, IPv6 or not, loopback.
struct NetworkAddress {
  std::string interface;
  std::string address;
  bool v6 = false;
  bool loopback = false;
};
std::vector<NetworkAddress> NetworkAddresses();

// Opens, configures and binds a listening socket: exclusive use of the port on Windows (where
// address reuse lets a second server bind the same port without an error), address reuse
// elsewhere (a restart need not wait for old connections to time out).
void Listen(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& at,
            boost::system::error_code& ec);

// Runs `on_stop` once, on `loop`, at the first request to stop: SIGINT or SIGTERM; on Windows a
// console's Ctrl-C or close, WM_CLOSE (task manager, taskkill), log-off and shutdown.
class StopRequests {
 public:
  StopRequests(boost::asio::io_context& loop, std::function<void()> on_stop);
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// Tells a waiting log-off, shutdown or console close that the ordered stop is complete, so that
// Windows may end the process now.
void StopComplete();

// Asks a running server process to stop in order, as the system would.
void AskToStop(int pid);

}  // namespace platform
