/*
 * Chooses the vendor base URL by environment key, where a key other than "pre" or "master" gets
 * the test URL, and appends the version path.
 */
#include "addons/contract/service/vendor.hpp"

#include "conf/settings.hpp"

namespace addons::contract::service {

std::string getRemoteDomain() {
  const auto& key = conf::Args().env_key;
  const auto& s = conf::Get();
  if (key == "pre") return s.vendor_pre;
  if (key == "master") return s.vendor_master;
  return s.vendor_test;
}

std::string GetVersionInfo() {
  return getRemoteDomain() + "/local/api.pelto/lastVersion";
}

}  // namespace addons::contract::service
