/*
 * Creates the symbol's data folder and the upload folder in it, leaving existing ones as they are.
 */
#include "addons/contract/service/data_dirs.hpp"

#include <filesystem>

#include "conf/settings.hpp"
#include "util/symbol.hpp"

namespace addons::contract::service {

void IniFile() {
  namespace fs = std::filesystem;
  fs::path dir = conf::Get().app_data / util::GetSymbol();
  std::error_code ec;
  for (const fs::path& p : {dir, dir / "upload"}) {
    // ec is not looked at, so a failure here stops nothing.
    fs::create_directories(p, ec);  // the umask decides who may write
  }
}

}  // namespace addons::contract::service
