// Client frame headers and the UTF-8 check over any bytes.
#include <cstdint>
#include <string>

#include "websocket/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    websocket::wire::Header h;
    if (!websocket::wire::ParseHeader(std::string_view(bytes).substr(pos), h)) break;
    if (websocket::wire::CheckHeader(h, false, 2048) != 0) break;
    // Comparing what remains with h.length, instead of adding h.length to pos, keeps a huge
    // declared length from wrapping the sum.
    if (bytes.size() - pos - h.size < h.length) break;
    websocket::wire::Unmask(bytes.data() + pos + h.size, h.length, h.mask);
    (void)websocket::wire::IsUtf8(std::string_view(bytes).substr(pos + h.size, h.length));
    // One input can hold several frames; each whole one is skipped here to reach the next header.
    pos += h.size + h.length;
  }
  return 0;
}
