#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"

// Each pad slot's join token: a MAC of the pad id under a secret that never leaves the data
// folder. The slot's QR code carries it, so holding it proves the phone was given that slot;
// the shared AES key proves nothing of the kind, since every pad link carries it.
namespace addons::contract::service {

// Reads the secret from dir, or makes it there on the first start (owner-only where the
// platform has modes). Until it is loaded no token is valid.
util::Error LoadJoinSecret(const std::filesystem::path& dir);
// 22 URL-safe characters (132 bits) for the pad id's decimal text.
std::string JoinToken(std::uint64_t pad);
// Compared in constant time.
bool JoinTokenValid(std::uint64_t pad, std::string_view token);

}  // namespace addons::contract::service
