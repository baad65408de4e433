#include "platform/platform.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h: it needs its types.
#include <io.h>
#include <iphlpapi.h>
#include <shlobj.h>
#include <windows.h>
// After windows.h.
#include <psapi.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/signal_set.hpp>
#include <csignal>
#endif

namespace platform {

namespace fs = std::filesystem;

// ---- time, environment, process ----

unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

ProcessUse ProcessNow() {
  ProcessUse use;
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS memory{};
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
    use.resident_bytes = memory.WorkingSetSize;
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) use.open_files = handles;
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    auto ticks = [](FILETIME f) {
      return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    use.cpu_seconds = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
  }
#else
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0, resident = 0;
    if (std::fscanf(f, "%llu %llu", &size, &resident) == 2)
      use.resident_bytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  std::error_code ec;
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    ++use.open_files;
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    use.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
#endif
  return use;
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &t);
#else
  localtime_r(&t, &out);
#endif
  return out;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
#ifdef _WIN32
  gmtime_s(&out, &t);
#else
  gmtime_r(&t, &out);
#endif
  return out;
}

std::string ZoneOffset(std::time_t t) {
  std::tm tm = LocalTime(t);
  char buf[8];
  std::strftime(buf, sizeof buf, "%z", &tm);
  return buf;
}

#ifdef _WIN32
namespace {
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}
std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}
}  // namespace
#endif

std::string GetEnv(const char* name) {
#ifdef _WIN32
  const wchar_t* v = _wgetenv(Wide(name).c_str());
  return v ? Narrow(v) : std::string();
#else
  const char* v = std::getenv(name);
  return v ? v : "";
#endif
}

bool HasEnv(const char* name) {
#ifdef _WIN32
  return _wgetenv(Wide(name).c_str()) != nullptr;
#else
  return std::getenv(name) != nullptr;
#endif
}

void SetEnv(const std::string& key, const std::string& value, bool overwrite) {
#ifdef _WIN32
  if (!overwrite && !GetEnv(key.c_str()).empty()) return;
  _wputenv_s(Wide(key).c_str(), Wide(value).c_str());
#else
  ::setenv(key.c_str(), value.c_str(), overwrite ? 1 : 0);
#endif
}

void BufferStandardOutput() {
#ifdef _WIN32
  bool terminal = _isatty(_fileno(stdout)) != 0;
#else
  bool terminal = ::isatty(STDOUT_FILENO) != 0;
#endif
  // The buffer is given: with none, glibc ignores the size and takes the file's block size.
  static char buffer[64 * 1024];
  if (!terminal) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void ExitNow(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

// ---- paths ----

std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path PathFromUtf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::FILE* OpenFile(const fs::path& path, const char* mode) {
#ifdef _WIN32
  return _wfopen(path.c_str(), Wide(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

void* GzOpen(const fs::path& path, const char* mode) {
#ifdef _WIN32
  return gzopen_w(path.c_str(), mode);
#else
  return gzopen(path.c_str(), mode);
#endif
}

#ifdef _WIN32
namespace {
std::wstring ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) return buf.substr(0, n);
    buf.resize(buf.size() * 2);
  }
}

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"contract";

std::string RegistryError(const char* what, LSTATUS rc) {
  return std::string(what) + " (" + std::to_string(static_cast<long>(rc)) + ")";
}
}  // namespace
#endif

bool AutoStartSupported() {
#ifdef _WIN32
  return true;
#else
  return false;
#endif
}

bool AutoStart(bool& on, std::string& why) {
  on = false;
#ifdef _WIN32
  std::wstring value(1024, L'\0');
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr,
                            value.data(), &bytes);
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) {
    why = RegistryError("RegGetValueW", rc);
    return false;
  }
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  // On only when the entry starts this executable, not a copy moved elsewhere.
  on = value == L"\"" + ExecutablePath() + L"\"";
  return true;
#else
  why = "unsupported";
  return false;
#endif
}

bool SetAutoStart(bool on, std::string& why) {
#ifdef _WIN32
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    why = RegistryError("RegCreateKeyExW", rc);
    return false;
  }
  if (on) {
    std::wstring command = L"\"" + ExecutablePath() + L"\"";
    rc = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, kRunValue);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    why = RegistryError(on ? "RegSetValueExW" : "RegDeleteValueW", rc);
    return false;
  }
  return true;
#else
  (void)on;
  why = "unsupported";
  return false;
#endif
}

fs::path ExecutableDir() {
#ifdef _WIN32
  std::wstring self = ExecutablePath();
  return self.empty() ? fs::current_path() : fs::path(self).parent_path();
#else
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
#endif
}

fs::path AppDataDir() {
#ifdef _WIN32
  PWSTR known = nullptr;
  fs::path out;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK)
    out = fs::path(known);
  CoTaskMemFree(known);
  if (out.empty()) out = PathFromUtf8(GetEnv("APPDATA"));
  return out;
#else
  if (std::string app = GetEnv("APPDATA"); !app.empty()) return app;
  if (std::string xdg = GetEnv("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  return fs::path(GetEnv("HOME")) / ".local" / "share";
#endif
}

bool CanWriteIn(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path probe = dir / ".write-probe";
  std::FILE* f = OpenFile(probe, "wb");
  if (!f) return false;
  std::fclose(f);
  fs::remove(probe, ec);
  return true;
}

// ---- listening ----

namespace {
// An IPv4 or IPv6 socket address as text; empty for any other family.
std::string AddressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  if (sa->sa_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
  if (sa->sa_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  if (!raw || !inet_ntop(sa->sa_family, raw, text, sizeof text)) return {};
  return text;
}
}  // namespace

#ifdef _WIN32
std::vector<NetworkAddress> NetworkAddresses() {
  std::vector<NetworkAddress> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp) continue;
    int wide = static_cast<int>(wcslen(a->FriendlyName));
    std::string name(
        WideCharToMultiByte(CP_UTF8, 0, a->FriendlyName, wide, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, a->FriendlyName, wide, name.data(),
                        static_cast<int>(name.size()), nullptr, nullptr);
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      std::string text = AddressText(u->Address.lpSockaddr);
      if (text.empty()) continue;
      bool v6 = u->Address.lpSockaddr->sa_family == AF_INET6;
      out.push_back({name, text, v6, a->IfType == IF_TYPE_SOFTWARE_LOOPBACK});
    }
  }
  return out;
}
#else
std::vector<NetworkAddress> NetworkAddresses() {
  std::vector<NetworkAddress> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
    int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    std::string text = AddressText(a->ifa_addr);
    if (text.empty()) continue;
    out.push_back({a->ifa_name, text, family == AF_INET6, (a->ifa_flags & IFF_LOOPBACK) != 0});
  }
  freeifaddrs(list);
  return out;
}
#endif

void Listen(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& at,
            boost::system::error_code& ec) {
  acceptor.open(at.protocol(), ec);
  if (ec) return;
#ifdef _WIN32
  BOOL on = TRUE;
  if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    ec.assign(WSAGetLastError(), boost::system::system_category());
    return;
  }
#else
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec) return;
#endif
  acceptor.bind(at, ec);
  if (ec) return;
  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
}

// ---- stopping ----

#ifdef _WIN32

namespace {
const wchar_t kWindowClass[] = L"ContractServerStop";

// The one stop request of the process: set by whichever source comes first.
struct StopSignal {
  std::atomic<bool> fired{false};
  std::function<void()> fire;
  HANDLE complete = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};
StopSignal& Signal() {
  static StopSignal* s = new StopSignal();  // outlives the handlers that may still run
  return *s;
}

void Fire() {
  auto& s = Signal();
  if (!s.fired.exchange(true) && s.fire) s.fire();
}

// The system ends the process once these return: hold it until the ordered stop is done.
void FireAndWait(DWORD ms) {
  Fire();
  WaitForSingleObject(Signal().complete, ms);
}

BOOL WINAPI OnConsoleEvent(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      Fire();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      FireAndWait(4500);  // the system allows 5 s
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT CALLBACK OnWindowMessage(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CLOSE:
      Fire();
      return 0;
    case WM_QUERYENDSESSION:
      Fire();
      return TRUE;
    case WM_ENDSESSION:
      if (w) FireAndWait(10000);
      return 0;
    case WM_APP:  // the server is done: close the window from its own thread
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}
}  // namespace

struct StopRequests::State {
  std::thread window_thread;
  std::atomic<HWND> window{nullptr};
};

StopRequests::StopRequests(boost::asio::io_context& loop, std::function<void()> on_stop)
    : state_(std::make_unique<State>()) {
  Signal().fire = [&loop, on_stop = std::move(on_stop)] { boost::asio::post(loop, on_stop); };
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // A hidden top-level window: message-only windows get neither WM_CLOSE from taskkill nor the
  // end-of-session broadcasts.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  state_->window_thread = std::thread([this, ready] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = OnWindowMessage;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = kWindowClass;
    RegisterClassW(&cls);
    HWND window = CreateWindowExW(0, kWindowClass, L"contract", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, cls.hInstance, nullptr);
    state_->window = window;
    SetEvent(ready);
    MSG msg;
    while (window && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  WaitForSingleObject(ready, 5000);
  CloseHandle(ready);
}

StopRequests::~StopRequests() {
  if (HWND window = state_->window.load()) PostMessageW(window, WM_APP, 0, 0);
  if (state_->window_thread.joinable()) state_->window_thread.join();
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

void StopComplete() {
  SetEvent(Signal().complete);
}

void AskToStop(int pid) {
  struct Search {
    DWORD pid;
    HWND found;
  } search{static_cast<DWORD>(pid), nullptr};
  EnumWindows(
      [](HWND window, LPARAM arg) -> BOOL {
        auto* s = reinterpret_cast<Search*>(arg);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t cls[64] = {};
        GetClassNameW(window, cls, 64);
        if (owner != s->pid || std::wstring_view(cls) != kWindowClass) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  if (search.found) PostMessageW(search.found, WM_CLOSE, 0, 0);
}

#else

struct StopRequests::State {
  explicit State(boost::asio::io_context& loop) : signals(loop, SIGINT, SIGTERM) {}
  boost::asio::signal_set signals;
};

StopRequests::StopRequests(boost::asio::io_context& loop, std::function<void()> on_stop)
    : state_(std::make_unique<State>(loop)) {
  state_->signals.async_wait([on_stop = std::move(on_stop)](boost::system::error_code ec, int) {
    if (!ec) on_stop();
  });
}

StopRequests::~StopRequests() {
  boost::system::error_code ec;
  state_->signals.cancel(ec);
}

void StopComplete() {}

void AskToStop(int pid) {
  ::kill(pid, SIGTERM);
}

#endif

}  // namespace platform
