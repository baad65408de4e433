#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// 8-bit RGB or RGBA pixels, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  int bands = 3;  // 3 or 4
  std::vector<std::uint8_t> pixels;
};

// Reads a Windows bitmap: core, info, V4 and V5 headers; 1, 4 and 8 bits with a palette, 16,
// 24 and 32 bits plain or with bit masks. Compressed (RLE, embedded JPEG/PNG) files are refused.
// The file is untrusted: every size is checked before use, and an image above max_pixels is
// refused before anything is allocated. On failure returns false and says why.
bool DecodeBmp(std::string_view file, double max_pixels, RgbImage& out, std::string& why);

// Writes 24-bit BMP for 3 bands, 32-bit with an alpha mask (V4 header) for 4.
std::string EncodeBmp(const RgbImage& image);

}  // namespace util
