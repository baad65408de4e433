#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace boost::process {
class child;
}

namespace testing_support {

#ifdef _WIN32
inline const std::string kExeSuffix = ".exe";
#else
inline const std::string kExeSuffix;
#endif

inline constexpr const char* kTestKey = "0123456789abcdef";
// The key the test clients speak: CONTRACT_TEST_KEY when the tests are pointed at a running
// server (see ServerProcess), else kTestKey.
const std::string& TestKey();

// The real server binary from the runnable folder, on a free port with a fresh data folder.
class ServerProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program path; the port is filled in
    bool no_encrypt = false;
    std::map<std::string, std::string> env;
    std::string program = "contract";
    bool elsewhere = false;  // run in an empty folder, away from the runnable files
    // The data folder of an earlier server, to start again on its database; it is left as it is.
    std::filesystem::path app_data;
    // The text of a .env beside the executable; none when empty.
    std::string env_file;
  };
  explicit ServerProcess(Options options);
  ServerProcess() : ServerProcess(Options{}) {}
  ~ServerProcess();

  // Throws when the running server named by CONTRACT_TEST_SERVER lacks the test's settings.
  unsigned short port() const;
  int pid() const;
  const std::filesystem::path& app_data() const { return app_data_; }
  std::filesystem::path upload_dir() const { return app_data_ / "contract" / "upload"; }
  std::filesystem::path database() const { return app_data_ / "contract" / "contract.db"; }
  // Waits for the process to end; returns its exit status (or -signal).
  int Wait(int timeout_ms);
  bool Running();
  // Asks the server to stop in order, as the system would (SIGTERM; WM_CLOSE on Windows).
  void AskToStop();
  // Asks, and ends it the hard way after 10 s.
  void Stop();
  // Ends it at once, as kill -9 or a power cut would.
  void Kill();
  std::string Output() const;
  // Whether the output holds text within the time: log entries are written by the log's own
  // thread, a moment after the request that caused them.
  bool OutputHas(const std::string& text, int timeout_ms = 3000) const;
  // One value of a query on the server's database file, read by a second connection, as a
  // checker independent of the server; empty when there is no row.
  std::string DbValue(const std::string& sql) const;
  // The server's log folder (runtime/log beside its executable), and all that is in it.
  std::filesystem::path log_dir() const { return work_dir_ / "runtime" / "log"; }
  std::filesystem::path env_file() const { return work_dir_ / ".env"; }
  std::string LogText() const;

 private:
  unsigned short port_ = 0;
  std::unique_ptr<boost::process::child> child_;
  int status_ = 0;
  bool exited_ = false;
  std::filesystem::path app_data_;
  bool own_app_data_ = true;
  std::filesystem::path work_dir_;
  bool remote_ = false;   // a server started elsewhere (CONTRACT_TEST_SERVER)
  std::string mismatch_;  // why that server cannot serve this test
  std::filesystem::path output_;
};

std::filesystem::path StageDir();
unsigned short FreePort();

}  // namespace testing_support
