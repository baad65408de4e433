#pragma once
#include <boost/json.hpp>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A management call: plain form fields, or one encrypted "params" object; returns the
// decoded reply envelope.
boost::json::value Manage(unsigned short port, const std::string& path,
                          const std::map<std::string, std::string>& form);
boost::json::value ManageEncrypted(unsigned short port, const std::string& path,
                                   const boost::json::object& params, bool in_query = false);

// Full pad field set for contractClient/edit.
std::map<std::string, std::string> PadFields(std::int64_t acid, const std::string& name);

struct Ceremony {
  std::int64_t acid = 0;
  std::int64_t round = 0;
  std::vector<std::int64_t> pads;
};
// An activity with one round holding n pads.
Ceremony SetUpCeremony(unsigned short port, int pads);
std::int64_t CreateActivity(unsigned short port, const std::string& name);
std::int64_t CreatePad(unsigned short port, std::int64_t acid, const std::string& name);
std::int64_t CreateRound(unsigned short port, std::int64_t acid, const std::string& name, int sort,
                         const std::vector<std::int64_t>& pads);

}  // namespace testing_support
