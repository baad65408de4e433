// The platform layer on Windows; the parts alike on every system are in platform.cpp.
#include "platform/platform.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
// After winsock2.h: it needs its types.
#include <fcntl.h>
#include <io.h>
#include <iphlpapi.h>
#include <shlobj.h>
#include <windows.h>
// After windows.h.
#include <psapi.h>

namespace platform {

namespace fs = std::filesystem;

// ---- time, environment, process ----

unsigned UsableCores() {
  // hardware_concurrency may return 0 when it cannot tell, hence the lower bound.
  return std::max(1u, std::thread::hardware_concurrency());
}

// Each query stands alone: one that fails leaves its field at 0 and the others are still filled.
ProcessUse ProcessNow() {
  ProcessUse use;
  PROCESS_MEMORY_COUNTERS memory{};
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
    use.resident_bytes = memory.WorkingSetSize;
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) use.open_files = handles;
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    // A FILETIME is a 64-bit count of 100 ns ticks in two halves. Ten million ticks make a second,
    // so 25,000,000 ticks of kernel and user time together give 2.5.
    auto ticks = [](FILETIME f) {
      return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    use.cpu_seconds = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
  }
  return use;
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  // The Microsoft runtime takes the result first and the time second, the reverse of localtime_r.
  localtime_s(&out, &t);
  return out;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  gmtime_s(&out, &t);
  return out;
}

namespace {
// Converts in two calls: the first, without a buffer, returns the length needed and the second
// fills it. Empty text returns early because the system call rejects a length of 0. As the length
// is passed explicitly, n counts no terminator.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}
// The reverse of Wide, with the same two calls: two UTF-16 units such as 张三 become six bytes.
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

std::string GetEnv(const char* name) {
  // The wide environment is read because the narrow one is in the ANSI code page, which cannot
  // hold every character.
  const wchar_t* v = _wgetenv(Wide(name).c_str());
  return v ? Narrow(v) : std::string();
}

bool HasEnv(const char* name) {
  return _wgetenv(Wide(name).c_str()) != nullptr;
}

void SetEnv(const std::string& key, const std::string& value, bool overwrite) {
  if (!overwrite && !GetEnv(key.c_str()).empty()) return;
  // An empty value removes the variable, as the C runtime defines it.
  _wputenv_s(Wide(key).c_str(), Wide(value).c_str());
}

// Call this before anything is written: setvbuf has to precede other operations on the stream. The
// buffer is static because stdout goes on using it until the flush at exit.
void BufferStandardOutput() {
  // Lines end in LF as in the log file, not in the C runtime's CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  bool terminal = _isatty(_fileno(stdout)) != 0;
  // The buffer is given: with none, glibc ignores the size and takes the file's block size.
  static char buffer[64 * 1024];
  if (!terminal) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// ---- paths ----

std::FILE* OpenFile(const fs::path& path, const char* mode) {
  return _wfopen(path.c_str(), Wide(mode).c_str());
}

void* GzOpen(const fs::path& path, const char* mode) {
  // zlib's wide variant takes only the path as wide text; the mode stays narrow.
  return gzopen_w(path.c_str(), mode);
}

namespace {
// The full path of the running executable, or empty text when the system call fails; callers have
// to allow for the empty result.
std::wstring ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A path that does not fit is cut and the full buffer size returned, so only a smaller n
    // proves the path complete. Otherwise the buffer doubles, 260 to 520 to 1040 characters, and
    // the call is repeated.
    if (n < buf.size()) return buf.substr(0, n);
    buf.resize(buf.size() * 2);
  }
}

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"contract";

// Puts the failed call and its code into one text, such as "RegGetValueW (5)".
std::string RegistryError(const char* what, LSTATUS rc) {
  return std::string(what) + " (" + std::to_string(static_cast<long>(rc)) + ")";
}
}  // namespace

bool AutoStartSupported() {
  return true;
}

// The return value tells whether the entry could be read, and `on` tells what it says; `why` is
// written only on failure.
bool AutoStart(bool& on, std::string& why) {
  on = false;
  std::wstring value(1024, L'\0');
  // The registry counts in bytes, not characters: 1024 wide characters are 2048 bytes. The call
  // replaces this with the size of the value it read.
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  LSTATUS rc = RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_REG_SZ, nullptr,
                            value.data(), &bytes);
  // No entry is a valid answer, off, and not a failure.
  if (rc == ERROR_FILE_NOT_FOUND) return true;
  if (rc != ERROR_SUCCESS) {
    why = RegistryError("RegGetValueW", rc);
    return false;
  }
  // The size read includes the terminator, which has to go, or the comparison below would never
  // match.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  // On only when the entry starts this executable, not a copy moved elsewhere.
  on = value == L"\"" + ExecutablePath() + L"\"";
  return true;
}

bool SetAutoStart(bool on, std::string& why) {
  // Opens the key, or creates it if missing. The right to set values covers both writing and
  // deleting one.
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS) {
    why = RegistryError("RegCreateKeyExW", rc);
    return false;
  }
  if (on) {
    // Must stay the same quoted form that AutoStart compares with, or an entry written here would
    // read as off. The quotes keep a path with spaces together.
    std::wstring command = L"\"" + ExecutablePath() + L"\"";
    // The size is in bytes and has to include the terminating null, hence the one added before
    // multiplying.
    rc = RegSetValueExW(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, kRunValue);
    // Turning off what is already off succeeds.
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  // Closed before rc is examined, so that the failure path releases the key too.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    why = RegistryError(on ? "RegSetValueExW" : "RegDeleteValueW", rc);
    return false;
  }
  return true;
}

fs::path ExecutableDir() {
  std::wstring self = ExecutablePath();
  return self.empty() ? fs::current_path() : fs::path(self).parent_path();
}

fs::path AppDataDir() {
  PWSTR known = nullptr;
  fs::path out;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK)
    out = fs::path(known);
  // The path was copied above, so the system's text can be freed; it is freed after a failure as
  // well, and null is accepted.
  CoTaskMemFree(known);
  if (out.empty()) out = PathFromUtf8(GetEnv("APPDATA"));
  return out;
}

// ---- listening ----

namespace {
// An IPv4 or IPv6 socket address as text; empty for any other family.
std::string AddressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = nullptr;
  // inet_ntop wants the bare address inside the structure, and its place differs by family; for
  // other families raw stays null.
  if (sa->sa_family == AF_INET) raw = &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr;
  if (sa->sa_family == AF_INET6) raw = &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  if (!raw || !inet_ntop(sa->sa_family, raw, text, sizeof text)) return {};
  return text;
}
}  // namespace

std::vector<NetworkAddress> NetworkAddresses() {
  std::vector<NetworkAddress> out;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starting with the overflow code lets the loop run its first pass. On overflow the call writes
  // the size it needs into `size`, and the next pass resizes to that. Adapters may appear between
  // two calls, so it tries up to three times.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (rc != NO_ERROR) return out;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp) continue;
    // The length leaves out the terminator, so the converted name does not end in a null
    // character.
    int wide = static_cast<int>(wcslen(a->FriendlyName));
    std::string name(
        WideCharToMultiByte(CP_UTF8, 0, a->FriendlyName, wide, nullptr, 0, nullptr, nullptr), '\0');
    WideCharToMultiByte(CP_UTF8, 0, a->FriendlyName, wide, name.data(),
                        static_cast<int>(name.size()), nullptr, nullptr);
    // An adapter can carry several addresses; each becomes an entry of its own under the same
    // name.
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      std::string text = AddressText(u->Address.lpSockaddr);
      if (text.empty()) continue;
      bool v6 = u->Address.lpSockaddr->sa_family == AF_INET6;
      out.push_back({name, text, v6, a->IfType == IF_TYPE_SOFTWARE_LOOPBACK});
    }
  }
  return out;
}

void Listen(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& at,
            boost::system::error_code& ec) {
  acceptor.open(at.protocol(), ec);
  if (ec) return;
  BOOL on = TRUE;
  // Exclusive use has to be set before bind to have an effect. Asio has no portable option for it,
  // so it goes through the native handle.
  if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                 reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    // A direct system call does not fill ec, so the error is carried over for the caller to see as
    // with the Asio calls.
    ec.assign(WSAGetLastError(), boost::system::system_category());
    return;
  }
  acceptor.bind(at, ec);
  if (ec) return;
  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
}

// ---- stopping ----

namespace {
// AskToStop recognises the server's window by this name from another process, so both processes
// must agree on it.
const wchar_t kWindowClass[] = L"ContractServerStop";

// The one stop request of the process: set by whichever source comes first.
struct StopSignal {
  std::atomic<bool> fired{false};
  std::function<void()> fire;
  // A manual-reset event: once set it stays set, so it releases every waiter, and a later wait
  // returns at once.
  HANDLE complete = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};
StopSignal& Signal() {
  static StopSignal* s = new StopSignal();  // outlives the handlers that may still run
  return *s;
}

void Fire() {
  auto& s = Signal();
  // The console handler and the window run on different threads. The exchange lets just the first
  // caller see false, so the stop is ordered once.
  if (!s.fired.exchange(true) && s.fire) s.fire();
}

// The system ends the process once these return: hold it until the ordered stop is done.
void FireAndWait(DWORD ms) {
  Fire();
  // The wait is bounded: the thread goes on after `ms` even if StopComplete is never called.
  WaitForSingleObject(Signal().complete, ms);
}

// The system calls this on a thread of its own, so waiting here does not hold up the loop that
// carries out the stop. TRUE marks the event as handled, which for Ctrl-C keeps the default
// handler from ending the process.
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
      // Not passed on to DefWindowProcW, which would destroy the window; it has to remain for a
      // log-off or shutdown that follows.
      Fire();
      return 0;
    case WM_QUERYENDSESSION:
      // The stop starts at the question already, which gains time before WM_ENDSESSION; TRUE
      // agrees to the end of the session.
      Fire();
      return TRUE;
    case WM_ENDSESSION:
      // w is zero when the session does not end after all, and then there is nothing to wait for.
      if (w) FireAndWait(10000);
      return 0;
    case WM_APP:  // the server is done: close the window from its own thread
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Makes GetMessageW return 0, which ends the thread's message loop.
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}
}  // namespace

// The window thread writes the handle and the destructor reads it from another thread, hence the
// atomic.
struct StopRequests::State {
  std::thread window_thread;
  std::atomic<HWND> window{nullptr};
};

StopRequests::StopRequests(boost::asio::io_context& loop, std::function<void()> on_stop)
    : state_(std::make_unique<State>()) {
  // Set before the console handler and the window exist, so the first event already finds it. The
  // post moves on_stop from the system's thread to the loop's. The loop is held by reference and
  // must outlive any request.
  Signal().fire = [&loop, on_stop = std::move(on_stop)] { boost::asio::post(loop, on_stop); };
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  // A hidden top-level window: message-only windows get neither WM_CLOSE from taskkill nor the
  // end-of-session broadcasts.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The window is created in the thread that pumps its messages, because they are delivered to the
  // creating thread's queue.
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
    // Without a window the thread ends at once; otherwise it runs until WM_QUIT (0) or an error
    // (-1).
    while (window && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  });
  // Waits for the handle to be stored, so that the destructor and AskToStop can find the window
  // once construction is over.
  WaitForSingleObject(ready, 5000);
  CloseHandle(ready);
}

StopRequests::~StopRequests() {
  if (HWND window = state_->window.load()) PostMessageW(window, WM_APP, 0, 0);
  // Call StopComplete before this: a window thread held in WM_ENDSESSION handles WM_APP only after
  // its wait ends, and the join would last up to 10 s.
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
  // EnumWindows visits top-level windows and returns when done, so `search` can live on the stack.
  // The callback cannot capture, so the pointer travels through the LPARAM; TRUE continues and
  // FALSE ends the search.
  EnumWindows(
      [](HWND window, LPARAM arg) -> BOOL {
        auto* s = reinterpret_cast<Search*>(arg);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t cls[64] = {};
        GetClassNameW(window, cls, 64);
        // The process may own other windows, so the owner and the class must both match.
        if (owner != s->pid || std::wstring_view(cls) != kWindowClass) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  // Posted, not sent: the caller does not wait for the stop. Without a match nothing happens.
  if (search.found) PostMessageW(search.found, WM_CLOSE, 0, 0);
}

}  // namespace platform

#endif
