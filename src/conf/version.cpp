/*
 * Returns the version text compiled in through CONTRACT_VERSION, or "dev".
 */
#include "conf/version.hpp"

#ifndef CONTRACT_VERSION
#define CONTRACT_VERSION "dev"
#endif

namespace conf {

std::string_view ServerVersion() {
  return CONTRACT_VERSION;
}

}  // namespace conf
