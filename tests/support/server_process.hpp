#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

inline constexpr const char* kTestKey = "0123456789abcdef";

// The real server binary from the runnable folder, on a free port with a fresh data folder.
class ServerProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program path; the port is filled in
    bool no_encrypt = false;
    std::map<std::string, std::string> env;
    std::string program = "contract";
  };
  explicit ServerProcess(Options options);
  ServerProcess() : ServerProcess(Options{}) {}
  ~ServerProcess();

  unsigned short port() const { return port_; }
  int pid() const { return pid_; }
  const std::filesystem::path& app_data() const { return app_data_; }
  std::filesystem::path upload_dir() const { return app_data_ / "contract" / "upload"; }
  std::filesystem::path database() const { return app_data_ / "contract" / "contract.db"; }
  // Waits for the process to end; returns its exit status (or -signal).
  int Wait(int timeout_ms);
  bool Running();
  void Stop();
  std::string Output() const;

 private:
  unsigned short port_ = 0;
  int pid_ = -1;
  int status_ = 0;
  bool exited_ = false;
  std::filesystem::path app_data_;
  std::filesystem::path work_dir_;
};

std::filesystem::path StageDir();
unsigned short FreePort();

}  // namespace testing_support
