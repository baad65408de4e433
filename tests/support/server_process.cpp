#include "support/server_process.hpp"

// Boost.Process v1 starts the server, with std::filesystem paths.
#define BOOST_PROCESS_USE_STD_FS
#include <sqlite3.h>

#include <boost/asio.hpp>
#include <boost/process.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/platform.hpp"
#include "util/files.hpp"

namespace testing_support {
namespace fs = std::filesystem;
namespace bp = boost::process;

fs::path StageDir() {
  const char* s = std::getenv("CONTRACT_STAGE");
  return s ? fs::path(s) : fs::current_path() / "stage";
}

const std::string& TestKey() {
  static const std::string key = [] {
    const char* k = std::getenv("CONTRACT_TEST_KEY");
    return std::string(k && *k ? k : kTestKey);
  }();
  return key;
}

namespace {
// A server already running elsewhere (the Windows release under Wine, scripts/test-windows):
//   CONTRACT_TEST_SERVER=127.0.0.1:<port>   where it listens;
//   CONTRACT_TEST_APPDATA                   its data folder's parent;
//   CONTRACT_TEST_HOME                      its own folder (logs, .env);
//   CONTRACT_TEST_OUTPUT                    the file its output goes to;
//   CONTRACT_TEST_PLAIN=1                   started with no_encrypt.
// Tests then talk to it instead of starting their own; it is neither stopped nor cleaned.
std::optional<unsigned short> RemotePort() {
  const char* s = std::getenv("CONTRACT_TEST_SERVER");
  if (!s || !*s) return std::nullopt;
  std::string text(s);
  auto colon = text.rfind(':');
  return static_cast<unsigned short>(std::stoi(text.substr(colon + 1)));
}
}  // namespace

unsigned short FreePort() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::tcp::v4(), 0});
  return a.local_endpoint().port();
}

namespace {
bool CanConnect(unsigned short port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

// Whether process pid listens on port. Another test's server may take the same free port
// between our pick and our bind; then it, not ours, answers on the port.
bool ListensOn(int pid, unsigned short port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, skip, inode;
      fields >> slot >> local >> remote >> state;
      for (int i = 0; i < 5; ++i) fields >> skip;  // queues, timer, retransmits, uid, timeout
      fields >> inode;
      if (state != "0A") continue;  // LISTEN
      auto colon = local.rfind(':');
      if (colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port)
        inodes.insert("socket:[" + inode + "]");
    }
  }
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code link_ec;
    if (inodes.count(fs::read_symlink(fd.path(), link_ec).string())) return true;
  }
  return false;
}
}  // namespace

ServerProcess::ServerProcess(Options options) {
  if (auto remote = RemotePort()) {
    auto env_path = [](const char* name) {
      const char* v = std::getenv(name);
      return v ? fs::path(v) : fs::path();
    };
    port_ = *remote;
    own_app_data_ = false;
    app_data_ = env_path("CONTRACT_TEST_APPDATA");
    work_dir_ = env_path("CONTRACT_TEST_HOME");
    output_ = env_path("CONTRACT_TEST_OUTPUT");
    remote_ = true;
    const char* plain = std::getenv("CONTRACT_TEST_PLAIN");
    bool remote_plain = plain && std::string(plain) == "1";
    // A test that needs settings of its own cannot share a server started without them.
    if (options.no_encrypt != remote_plain || !options.args.empty() || !options.env.empty() ||
        options.program != "contract" || options.elsewhere || !options.app_data.empty() ||
        !options.env_file.empty()) {
      mismatch_ = std::string("the running server was started ") +
                  (remote_plain ? "with" : "without") +
                  " no_encrypt and no other settings; this test needs a server of its own";
    }
    return;
  }
  port_ = FreePort();
  own_app_data_ = options.app_data.empty();
  app_data_ = own_app_data_ ? util::TempFilePath("contract-test-appdata-") : options.app_data;
  work_dir_ = util::TempFilePath("contract-test-work-");
  fs::create_directories(app_data_);
  fs::create_directories(work_dir_);
  // A private runnable folder: the server finds its files beside its executable, so a link to
  // (or a copy of) the staged binary here keeps logs, .env and the program name per test.
  fs::path stage = StageDir();
  for (const char* item : {"html", "conf", "sqlite", "swagger"}) {
    if (fs::exists(stage / item))
      fs::copy(stage / item, work_dir_ / item, fs::copy_options::recursive);
  }
  fs::path staged = stage / ("contract" + kExeSuffix);
  fs::path exe = work_dir_ / (options.program + kExeSuffix);
  std::error_code ec;
  fs::create_hard_link(staged, exe, ec);
  if (ec) fs::copy_file(staged, exe);

  if (!options.env_file.empty()) std::ofstream(work_dir_ / ".env") << options.env_file;

  bp::environment env = boost::this_process::environment();
  env["APPDATA"] = app_data_.string();
  env["AES_KEY"] = kTestKey;
  for (const auto& [k, v] : options.env) {
    if (v.empty()) {
      env.erase(k);
    } else {
      env[k] = v;
    }
  }
  output_ = work_dir_ / "out.txt";
  fs::path log = output_;
  fs::path cwd = work_dir_;
  if (options.elsewhere) fs::create_directories(cwd = work_dir_ / "elsewhere");
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::vector<std::string> args;
    if (options.args.empty()) {
      args = {"test", std::to_string(port_)};
      if (options.no_encrypt) args.push_back("no_encrypt");
    } else {
      for (auto a : options.args) args.push_back(a == "{port}" ? std::to_string(port_) : a);
    }
    child_ = std::make_unique<bp::child>(exe, bp::args(args), bp::start_dir(cwd), env,
                                         (bp::std_out & bp::std_err) > log);
    bool foreign = false;  // a server that is not ours answers on the port
    for (int i = 0; i < 300; ++i) {
      if (!Running()) break;
      if (CanConnect(port_)) {
        if (ListensOn(child_->id(), port_)) return;
        foreign = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!foreign) {
      if (!Running()) return;  // ours ended by itself: the test looks at why
      break;
    }
    if (Running()) child_->terminate();
    port_ = FreePort();
  }
  throw std::runtime_error("server did not start: " + Output());
}

unsigned short ServerProcess::port() const {
  if (!mismatch_.empty()) throw std::runtime_error(mismatch_);
  return port_;
}

int ServerProcess::pid() const {
  if (remote_) return 0;
  return child_->id();
}

bool ServerProcess::Running() {
  if (remote_) return CanConnect(port_);
  if (exited_) return false;
  std::error_code ec;
  if (child_->running(ec) || ec) return !ec;
  exited_ = true;
  status_ = child_->exit_code();
  return false;
}

int ServerProcess::Wait(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (!Running()) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Running() ? -1000 : status_;
}

void ServerProcess::AskToStop() {
  if (remote_) return;
  platform::AskToStop(pid());
}

void ServerProcess::Stop() {
  if (!remote_ && Running()) {
    AskToStop();
    if (Wait(10000) == -1000) {
      std::error_code ec;
      child_->terminate(ec);
      Wait(5000);
    }
  }
}

void ServerProcess::Kill() {
  if (remote_) return;
  std::error_code ec;
  if (Running()) child_->terminate(ec);
  Wait(5000);
}

std::string ServerProcess::Output() const {
  std::ifstream in(output_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool ServerProcess::OutputHas(const std::string& text, int timeout_ms) const {
  for (int waited = 0;; waited += 20) {
    if (Output().find(text) != std::string::npos) return true;
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ServerProcess::DbValue(const std::string& sql) const {
  sqlite3* db = nullptr;
  sqlite3_open_v2(platform::Utf8(database()).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::string ServerProcess::LogText() const {
  std::string all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(log_dir(), ec)) {
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  return all;
}

ServerProcess::~ServerProcess() {
  if (remote_) return;
  Stop();
  std::error_code ec;
  if (own_app_data_) fs::remove_all(app_data_, ec);
  fs::remove_all(work_dir_, ec);
}

}  // namespace testing_support
