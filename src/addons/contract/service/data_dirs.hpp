#pragma once

namespace addons::contract::service {

// Creates the folder named after the symbol below the application data folder, and its
// upload folder; failures are ignored.
void IniFile();

}  // namespace addons::contract::service
