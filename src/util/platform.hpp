#pragma once
#include <cstdint>
#include <ctime>
#include <string>

// The few calls that differ between Windows and POSIX systems live here.
namespace util::platform {

std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);
// Numeric zone offset of local time, such as +0800.
std::string ZoneOffset(std::time_t t);
// Sets an environment variable unless it is already set (overwrite=false).
void SetEnv(const std::string& key, const std::string& value, bool overwrite);
// Cores this process may run on (its affinity), at least 1.
unsigned UsableCores();
// Ends the process at once, without unwinding.
[[noreturn]] void ExitNow(int status);

}  // namespace util::platform
