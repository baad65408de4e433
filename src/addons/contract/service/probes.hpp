#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The phones that opened the pre-flight page's test code: proof, before anyone signs, that
// phones get through the firewall and the Wi-Fi. The code carries a token made at each start,
// so only a phone that scanned it adds to the list, and the list keeps the newest few.
namespace addons::contract::service::probes {

struct Probe {
  std::string address;
  std::string device;
  double rtt_ms = 0;
  std::int64_t at_ms = 0;
};

// 22 URL-safe characters, random per start.
const std::string& Token();
// Compared in constant time.
bool TokenValid(std::string_view token);
// Keeps the probe, dropping the oldest past the bound.
void Add(Probe probe);
// Newest first.
std::vector<Probe> List();

}  // namespace addons::contract::service::probes
