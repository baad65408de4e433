#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "addons/contract/router/ws_router.hpp"
#include "addons/contract/service/data_dirs.hpp"
#include "conf/env_file.hpp"
#include "conf/locales.hpp"
#include "conf/settings.hpp"
#include "db/store.hpp"
#include "server/routes.hpp"
#include "server/server.hpp"
#include "util/aes.hpp"
#include "util/asio_executors.hpp"
#include "util/executors.hpp"
#include "util/log.hpp"
#include "util/platform.hpp"
#include "util/symbol.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  util::SetProgramPath(args.empty() ? "contract" : args[0]);
  conf::SetArgs(conf::CommandLine::Parse(args));

  // Settings first: the data folder and the key come from the environment or .env.
  conf::LoadEnvFile(".env");
  conf::Settings settings;
  if (auto err = conf::Settings::FromEnvironment(settings)) {
    std::cerr << "contract: " << err.Text() << "\n";
    return 2;
  }
  util::SetAesKey(settings.aes_key);
  conf::Set(std::move(settings));

  // The log opens its file now: later, with every descriptor taken, it could not.
  util::NewLog();
  db::InitStore();  // ends the process with status 1 when the database cannot be opened

  if (auto err = conf::LoadLocales("conf/locales/zh-cn.yaml")) {
    util::NewLog().Error("翻译文件加载失败t:" + err.Text(), err);
  }
  addons::contract::service::IniFile();

  // One event loop per usable core; blocking work waits on its own threads.
  unsigned cores = util::platform::UsableCores();
  unsigned loops = conf::Get().io_threads ? conf::Get().io_threads : cores;
  util::StartExecutors({.loops = loops, .blocking = std::max(4u, 2 * cores), .slow = 2});

  websocket::Services sockets(addons::contract::router::WsRoutes());
  websocket::StartCacheSweep(sockets, util::FirstLoop());
  util::FlushLogsEverySecond(util::FirstLoop());
  server::Router router;
  if (auto err = server::AssembleRoutes(router, sockets.hub)) {
    std::cerr << "contract: " << err.Text() << "\n";
    util::platform::ExitNow(1);
  }
  // A listen failure ends the process normally, like an orderly stop, but says why.
  if (auto err =
          server::Serve(router, sockets, conf::Args().port, [] { util::NewLog().Flush(); })) {
    util::NewLog().Error(err.Text(), err);
    util::NewLog().Flush();
    std::cerr << "contract: " << err.Text() << "\n";
  }
  db::CloseStore();
  return 0;
}
