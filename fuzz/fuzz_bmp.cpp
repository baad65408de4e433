// An uploaded BMP is read without trust: any bytes decode or are refused, never read out of
// bounds, and what decodes has the size it claims and writes back as the same pixels.
#include <cstdint>
#include <string>

#include "util/bmp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view file(reinterpret_cast<const char*>(data), size);
  util::RgbImage img;
  std::string why;
  if (!util::DecodeBmp(file, 1e6, img, why)) return 0;
  if (img.pixels.size() != static_cast<std::size_t>(img.width) * img.height * img.bands)
    __builtin_trap();
  util::RgbImage again;
  if (!util::DecodeBmp(util::EncodeBmp(img), 1e6, again, why) || again.pixels != img.pixels)
    __builtin_trap();
  return 0;
}
