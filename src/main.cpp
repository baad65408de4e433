#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "addons/contract/model/server_state.hpp"
#include "addons/contract/model/settings.hpp"
#include "addons/contract/router/ws_router.hpp"
#include "addons/contract/service/data_dirs.hpp"
#include "addons/contract/service/ink_saver.hpp"
#include "addons/contract/service/join_token.hpp"
#include "app/routes.hpp"
#include "conf/env_file.hpp"
#include "conf/locales.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "db/store.hpp"
#include "platform/asio_executors.hpp"
#include "platform/executors.hpp"
#include "platform/platform.hpp"
#include "server/server.hpp"
#include "util/aes.hpp"
#include "util/log.hpp"
#include "util/symbol.hpp"

namespace {
// Start-up failures reach the log file too: a windowless process has no console to show them.
int FailStart(int status, const std::string& text) {
  util::NewLog().Error(text, text);
  util::NewLog().Flush();
  std::cerr << "contract: " << text << "\n";
  return status;
}
}  // namespace

int main(int argc, char** argv) {
  platform::BufferStandardOutput();
  std::vector<std::string> args(argv, argv + argc);
  util::SetProgramPath(args.empty() ? "contract" : args[0]);
  conf::SetArgs(conf::CommandLine::Parse(args));

  // Runtime files are found beside the executable, whatever the working directory. The log
  // opens its file first, so that every later start-up failure is recorded; later, with every
  // descriptor taken, it could not open it either.
  util::Log::SetFolder(conf::LogDir());
  util::NewLog();

  // Settings: the data folder and the key come from the environment or .env. A first start
  // without either writes a new key there (the release is unpacked and double-clicked).
  auto env_file = conf::RuntimeFile(".env");
  bool new_key = false;
  if (auto err = conf::WriteFirstRunKey(env_file, platform::HasEnv("AES_KEY"), new_key)) {
    util::NewLog().Error(conf::msg::kKeyFileNotWritten + err.Text(), err);
  }
  if (new_key) util::NewLog().Info(conf::msg::kNewKeyWritten + platform::Utf8(env_file));
  conf::LoadEnvFile(env_file);
  conf::Settings settings;
  if (auto err = conf::Settings::FromEnvironment(settings)) return FailStart(2, err.Text());
  util::SetAesKey(settings.aes_key);
  conf::Set(std::move(settings));

  db::InitStore();  // ends the process with status 1 when the database cannot be opened
  if (auto err = addons::contract::model::client_setting::EnsureColumns()) {
    util::NewLog().Error(conf::msg::kDatabaseUpgradeFailed + err.Text(), err);
  }

  if (auto err = conf::LoadLocales(conf::RuntimeFile("conf/locales/zh-cn.yaml"))) {
    util::NewLog().Error(conf::msg::kLocalesNotLoaded + err.Text(), err);
  }
  addons::contract::service::IniFile();
  // Each pad slot's join token comes from a secret kept in the data folder.
  if (auto err = addons::contract::service::LoadJoinSecret(conf::DataDir())) {
    return FailStart(1, conf::msg::kJoinSecretNotMade + err.Text());
  }
  // The console's lockdown switch, as the operator left it.
  bool lockdown = false;
  if (auto err = addons::contract::model::server_state::EnsureTable()) {
    util::NewLog().Error(conf::msg::kDatabaseUpgradeFailed + err.Text(), err);
  } else if (auto err = addons::contract::model::server_state::GetSwitch(
                 addons::contract::model::server_state::kLockdown, lockdown)) {
    util::NewLog().Error(conf::msg::kDatabaseUpgradeFailed + err.Text(), err);
  }
  conf::SetLockdownSwitch(lockdown);

  // One event loop per usable core; blocking work waits on its own threads.
  unsigned cores = platform::UsableCores();
  unsigned loops = conf::Get().io_threads ? conf::Get().io_threads : cores;
  platform::StartExecutors({.loops = loops, .blocking = std::max(4u, 2 * cores), .slow = 2});

  conf::WebSocketLimits socket_limits;
  socket_limits.send_budget_total = conf::Get().send_budget_total;
  websocket::Services sockets(addons::contract::router::WsRoutes(), socket_limits);
  websocket::StartCacheSweep(sockets, platform::FirstLoop());
  // The ink of unfinished rounds is back before the first screen can ask for it.
  addons::contract::service::LoadInk(sockets.journal);
  addons::contract::service::StartInkSaver(sockets.journal, platform::FirstLoop());
  util::FlushLogsEverySecond(platform::FirstLoop());
  server::Router router;
  if (auto err = app::AssembleRoutes(router, sockets)) {
    FailStart(1, err.Text());
    platform::ExitNow(1);
  }
  // A listen failure ends the process normally, like an orderly stop, but says why.
  if (auto err =
          server::Serve(router, sockets, conf::Args().port, [] { util::NewLog().Flush(); })) {
    FailStart(0, err.Text());
  }
  (void)addons::contract::service::SaveInkNow(sockets.journal);  // the handlers have all returned
  db::CloseStore();
  util::NewLog().Flush();
  platform::StopComplete();  // a waiting log-off or shutdown may end the process now
  return 0;
}
