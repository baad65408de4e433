#pragma once
#include <string>

namespace addons::contract::service {

// Base URL of the vendor platform for the environment key in use ("test" by default).
std::string getRemoteDomain();
// The version query address.
std::string GetVersionInfo();

}  // namespace addons::contract::service
