// Run under Wine by scripts/check-windows: the Windows branch of the platform layer, for real.
// Expects a user profile with Chinese characters (Wine: USER=张三), so %APPDATA% has them too.
#include <windows.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace {
int failures = 0;
void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) ++failures;
}
}  // namespace

int main(int, char** argv) {
  // The executable's folder, whatever the working directory.
  fs::path dir = platform::ExecutableDir();
  Check(fs::exists(dir / fs::path(argv[0]).filename()) ||
            fs::exists(dir / (fs::path(argv[0]).filename().string() + ".exe")),
        "ExecutableDir holds the executable: " + platform::Utf8(dir));

  // A non-ASCII environment value and path survive as UTF-8, and files can be made there.
  std::string app = platform::GetEnv("APPDATA");
  Check(app.find("张三") != std::string::npos, "GetEnv(APPDATA) is UTF-8: " + app);
  fs::path data = platform::PathFromUtf8(app) / "contract";
  Check(platform::Utf8(data).find("张三") != std::string::npos, "PathFromUtf8 and Utf8 round trip");
  Check(platform::CanWriteIn(data), "a file can be written in " + platform::Utf8(data));
  std::FILE* f = platform::OpenFile(data / platform::PathFromUtf8("签名.txt"), "wb");
  Check(f != nullptr, "OpenFile with a Chinese file name");
  if (f) std::fclose(f);
  Check(fs::exists(data / u8"签名.txt"), "the file has its Chinese name on disk");
  Check(!platform::AppDataDir().empty(), "AppDataDir: " + platform::Utf8(platform::AppDataDir()));

  // The addresses the console offers for the pads' links.
  auto addresses = platform::NetworkAddresses();
  std::string listed;
  for (const auto& a : addresses) listed += " " + a.interface + "=" + a.address;
  Check(!addresses.empty(), "NetworkAddresses:" + listed);

  // The port is ours alone.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor first(io), second(io);
  boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"), 0);
  boost::system::error_code ec;
  platform::Listen(first, at, ec);
  Check(!ec, "Listen: " + ec.message());
  at.port(first.local_endpoint().port());
  platform::Listen(second, at, ec);
  Check(ec.failed(), "a second Listen on the same port fails");

  // WM_CLOSE to our own hidden window is a stop request, delivered on the loop.
  bool stopped = false;
  auto work = boost::asio::make_work_guard(io);
  platform::StopRequests requests(io, [&] {
    stopped = true;
    io.stop();
  });
  Check(FindWindowW(L"ContractServerStop", nullptr) != nullptr, "the hidden window exists");
  platform::AskToStop(static_cast<int>(GetCurrentProcessId()));
  io.run_for(std::chrono::seconds(5));
  Check(stopped, "WM_CLOSE leads to the stop request");

  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
