#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace testing_support {

// A masked client frame as a browser sends it; `first` is the byte holding FIN and the opcode.
inline std::string ClientFrame(std::uint8_t first, std::string_view payload,
                               std::array<std::uint8_t, 4> mask = {0xA1, 0x05, 0x7C, 0x3E}) {
  std::string f{static_cast<char>(first)};
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int i = 7; i >= 0; --i) f += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
  }
  for (auto m : mask) f += static_cast<char>(m);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

}  // namespace testing_support
