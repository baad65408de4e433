#include "support/server_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "util/multipart.hpp"

namespace testing_support {
namespace fs = std::filesystem;

fs::path StageDir() {
  const char* s = std::getenv("CONTRACT_STAGE");
  return s ? fs::path(s) : fs::current_path() / "stage";
}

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
}  // namespace

ServerProcess::ServerProcess(Options options) {
  port_ = FreePort();
  app_data_ = util::TempFilePath("contract-test-appdata-");
  work_dir_ = util::TempFilePath("contract-test-work-");
  fs::create_directories(app_data_);
  fs::create_directories(work_dir_);
  // A private copy of the runnable folder, so that logs and .env stay per test.
  fs::path stage = StageDir();
  for (const char* item : {"html", "conf", "sqlite", "swagger"}) {
    if (fs::exists(stage / item)) fs::copy(stage / item, work_dir_ / item, fs::copy_options::recursive);
  }
  fs::create_symlink(stage / "contract", work_dir_ / options.program);

  std::vector<std::string> args = {"./" + options.program};
  if (options.args.empty()) {
    args.push_back("test");
    args.push_back(std::to_string(port_));
    if (options.no_encrypt) args.push_back("no_encrypt");
  } else {
    for (auto a : options.args) args.push_back(a == "{port}" ? std::to_string(port_) : a);
  }
  std::string log = (work_dir_ / "out.txt").string();
  pid_ = fork();
  if (pid_ == 0) {
    if (chdir(work_dir_.c_str()) != 0) _exit(120);
    setenv("APPDATA", app_data_.c_str(), 1);
    setenv("AES_KEY", kTestKey, 1);
    for (const auto& [k, v] : options.env) {
      if (v.empty()) {
        unsetenv(k.c_str());
      } else {
        setenv(k.c_str(), v.c_str(), 1);
      }
    }
    FILE* out = fopen(log.c_str(), "w");
    if (out) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  for (int i = 0; i < 300; ++i) {
    if (!Running()) return;
    if (CanConnect(port_)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("server did not start: " + Output());
}

bool ServerProcess::Running() {
  if (exited_) return false;
  int st = 0;
  if (waitpid(pid_, &st, WNOHANG) == pid_) {
    exited_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    return false;
  }
  return true;
}

int ServerProcess::Wait(int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 10) {
    if (!Running()) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Running() ? -1000 : status_;
}

void ServerProcess::Stop() {
  if (Running()) {
    kill(pid_, SIGTERM);
    if (Wait(10000) == -1000) {
      kill(pid_, SIGKILL);
      Wait(5000);
    }
  }
}

std::string ServerProcess::Output() const {
  std::ifstream in(work_dir_ / "out.txt");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ServerProcess::~ServerProcess() {
  Stop();
  std::error_code ec;
  fs::remove_all(app_data_, ec);
  fs::remove_all(work_dir_, ec);
}

}  // namespace testing_support
