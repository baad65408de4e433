// The platform layer on Linux and other POSIX systems; the parts alike on every system are in
// platform.cpp.
#include "platform/platform.hpp"

#ifndef _WIN32
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace platform {

namespace fs = std::filesystem;

// ---- time, environment, process ----

unsigned UsableCores() {
#if defined(__linux__)
  // Pid 0 asks for the calling thread's own mask, so a container or taskset limit of 2 cores on a
  // 16-core machine gives 2. When the call fails, the count below is used instead.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  // hardware_concurrency may return 0 when it cannot tell, hence the lower bound.
  return std::max(1u, std::thread::hardware_concurrency());
}

// Each source is read on its own, and one that fails leaves its field at 0 without spoiling the
// others.
ProcessUse ProcessNow() {
  ProcessUse use;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    unsigned long long size = 0, resident = 0;
    // statm counts in pages, total size first and resident second: 2500 resident pages of 4096
    // bytes make 10,240,000 bytes.
    if (std::fscanf(f, "%llu %llu", &size, &resident) == 2)
      use.resident_bytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(f);
  }
  std::error_code ec;
  // One entry per open descriptor, including the one this iteration holds on the folder itself. If
  // the folder cannot be opened, `it` equals `end` and the count stays 0.
  for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec))
    ++use.open_files;
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    // Whole seconds plus microseconds: 2 s and 500000 us give 2.5.
    auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    use.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return use;
}

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  // The _r form fills the caller's struct instead of a static one shared by all threads.
  localtime_r(&t, &out);
  return out;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::string GetEnv(const char* name) {
  const char* v = std::getenv(name);
  // A std::string cannot be made from a null pointer, so an unset variable becomes empty text
  // here; HasEnv tells the two cases apart.
  return v ? v : "";
}

bool HasEnv(const char* name) {
  return std::getenv(name) != nullptr;
}

void SetEnv(const std::string& key, const std::string& value, bool overwrite) {
  ::setenv(key.c_str(), value.c_str(), overwrite ? 1 : 0);
}

// Call this before anything is written: setvbuf has to precede other operations on the stream. The
// buffer is static because stdout goes on using it until the flush at exit.
void BufferStandardOutput() {
  bool terminal = ::isatty(STDOUT_FILENO) != 0;
  // The buffer is given: with none, glibc ignores the size and takes the file's block size.
  static char buffer[64 * 1024];
  if (!terminal) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

// ---- paths ----

std::FILE* OpenFile(const fs::path& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

void* GzOpen(const fs::path& path, const char* mode) {
  return gzopen(path.c_str(), mode);
}

bool AutoStartSupported() {
  return false;
}

bool AutoStart(bool& on, std::string& why) {
  on = false;
  why = "unsupported";
  return false;
}

bool SetAutoStart(bool on, std::string& why) {
  (void)on;
  why = "unsupported";
  return false;
}

fs::path ExecutableDir() {
  std::error_code ec;
  // The link's target is the executable's full path, whatever the working directory; the current
  // folder is only the fallback when the link cannot be read.
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : self.parent_path();
}

fs::path AppDataDir() {
  // GetEnv gives the same empty text for unset and empty, so an empty variable also falls through
  // to the next choice.
  if (std::string app = GetEnv("APPDATA"); !app.empty()) return app;
  if (std::string xdg = GetEnv("XDG_DATA_HOME"); !xdg.empty()) return xdg;
  return fs::path(GetEnv("HOME")) / ".local" / "share";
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
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // An interface without an address is listed with a null ifa_addr, so this test must come
    // before the family is read.
    if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
    int family = a->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    std::string text = AddressText(a->ifa_addr);
    if (text.empty()) continue;
    // The name and text are copied into strings, so the entries stay valid after freeifaddrs.
    out.push_back({a->ifa_name, text, family == AF_INET6, (a->ifa_flags & IFF_LOOPBACK) != 0});
  }
  freeifaddrs(list);
  return out;
}

void Listen(boost::asio::ip::tcp::acceptor& acceptor, const boost::asio::ip::tcp::endpoint& at,
            boost::system::error_code& ec) {
  acceptor.open(at.protocol(), ec);
  if (ec) return;
  // Address reuse has an effect on bind only when set before it. Each step runs only if the one
  // before succeeded, so ec keeps the first failure.
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (ec) return;
  acceptor.bind(at, ec);
  if (ec) return;
  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
}

// ---- stopping ----

struct StopRequests::State {
  // From here on both signals go to the set, and their default action of ending the process no
  // longer applies.
  explicit State(boost::asio::io_context& loop) : signals(loop, SIGINT, SIGTERM) {}
  boost::asio::signal_set signals;
};

StopRequests::StopRequests(boost::asio::io_context& loop, std::function<void()> on_stop)
    : state_(std::make_unique<State>(loop)) {
  // One wait is started and never renewed, so on_stop runs at most once. It runs as an ordinary
  // handler on the loop, not in signal context, and may therefore lock and allocate.
  state_->signals.async_wait([on_stop = std::move(on_stop)](boost::system::error_code ec, int) {
    // An error means the wait was cancelled, as the destructor does, and that is not a request to
    // stop.
    if (!ec) on_stop();
  });
}

StopRequests::~StopRequests() {
  boost::system::error_code ec;
  state_->signals.cancel(ec);
}

// Nothing waits for the end of the stop here: the signal handler does not hold up the system.
void StopComplete() {}

// SIGTERM is one of the two signals StopRequests waits for in the receiving process.
void AskToStop(int pid) {
  ::kill(pid, SIGTERM);
}

}  // namespace platform

#endif
