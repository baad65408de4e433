/*
 * Checks the BMP encoder and decoder against each other and against files built byte by byte. Bmp
 * assembles the headers, the masks or palette and the stored rows, and Bytes supplies the raw
 * data, so the tests can also produce layouts and damage that EncodeBmp is not asked for.
 * DecodeBmp reports failure by returning false with a reason in its last argument.
 */
#include "util/bmp.hpp"

#include <gtest/gtest.h>

namespace {

// A BMP of the given header, depth and compression around `pixels` (rows as stored).
std::string Bmp(std::uint32_t header, std::int32_t w, std::int32_t h, int bpp,
                std::uint32_t compression, const std::string& extra, const std::string& pixels) {
  auto u16 = [](std::string& o, std::uint32_t v) {
    o.push_back(static_cast<char>(v & 0xFF));
    o.push_back(static_cast<char>(v >> 8 & 0xFF));
  };
  // Writes the low half first, giving the little-endian order BMP uses.
  auto u32 = [&](std::string& o, std::uint32_t v) {
    u16(o, v & 0xFFFF);
    u16(o, v >> 16);
  };
  std::string dib;
  u32(dib, header);
  // The 12-byte core header stores 16-bit sizes and has no compression field, so that argument is
  // ignored here.
  if (header == 12) {
    u16(dib, static_cast<std::uint32_t>(w));
    u16(dib, static_cast<std::uint32_t>(h));
    u16(dib, 1);
    u16(dib, static_cast<std::uint32_t>(bpp));
  } else {
    u32(dib, static_cast<std::uint32_t>(w));
    u32(dib, static_cast<std::uint32_t>(h));
    u16(dib, 1);
    u16(dib, static_cast<std::uint32_t>(bpp));
    u32(dib, compression);
    // The fields so far take 20 bytes, and these zeros bring the header to 40. The colours-used
    // field is among them, so the palette's real length shows only in the pixel offset.
    dib.append(20, '\0');
    dib.resize(header, '\0');
  }
  std::string o = "BM";
  // The file header is 14 bytes, so a 40-byte header with no extra data puts the pixels at 54.
  auto at = static_cast<std::uint32_t>(14 + dib.size() + extra.size());
  u32(o, at + static_cast<std::uint32_t>(pixels.size()));
  u32(o, 0);
  u32(o, at);
  return o + dib + extra + pixels;
}

// Takes ints so that values such as 0xFF or -1 need no cast at the call, and keeps zero bytes that
// a C string would end at.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

}  // namespace

TEST(Bmp, WrittenImagesReadBackTheSame) {
  for (int bands : {3, 4}) {
    // With 3 bands these widths give rows of 3, 6, 9 and 15 bytes, which need 1, 2, 3 and 1 bytes
    // of padding to reach a multiple of 4.
    for (int w : {1, 2, 3, 5}) {
      util::RgbImage in{w, 3, bands, {}};
      // At most 60 bytes are made, all different and none zero, so swapped bytes show and the
      // all-zero alpha rule stays out of play.
      for (int i = 0; i < w * 3 * bands; ++i)
        in.pixels.push_back(static_cast<std::uint8_t>(i * 37 + 1));
      std::string file = util::EncodeBmp(in);
      util::RgbImage out;
      std::string why;
      ASSERT_TRUE(util::DecodeBmp(file, 1e6, out, why)) << why;
      EXPECT_EQ(std::tie(out.width, out.height, out.bands),
                std::tie(in.width, in.height, in.bands));
      EXPECT_EQ(out.pixels, in.pixels) << "bands " << bands << " width " << w;
    }
  }
}

// Each supported layout decodes to the same two pixels: red, then blue (one row; for 2-row
// cases the first row read is the top one).
TEST(Bmp, LayoutsOtherWritersUse) {
  const std::vector<std::uint8_t> red_blue = {255, 0, 0, 0, 0, 255};
  auto palette = Bytes({0, 0, 255, 0, 255, 0, 0, 0});  // BGRx: red, blue
  // Pixels are stored blue first, and rows are padded to 4 bytes. 0x40 is binary 01000000, so the
  // 1-bit pixels are palette entries 0 and 1. In the 565 case red is 0xF800, stored as 0, 0xF8.
  // The row of nines is the lower one, stored last when the height is negative and first when it
  // is positive.
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"24-bit", Bmp(40, 2, 1, 24, 0, "", Bytes({0, 0, 255, 255, 0, 0, 0, 0}))},
      {"32-bit, no alpha", Bmp(40, 2, 1, 32, 0, "", Bytes({0, 0, 255, 0, 255, 0, 0, 0}))},
      {"8-bit palette", Bmp(40, 2, 1, 8, 0, palette, Bytes({0, 1, 0, 0}))},
      {"4-bit palette", Bmp(40, 2, 1, 4, 0, palette, Bytes({0x01, 0, 0, 0}))},
      {"1-bit palette", Bmp(40, 2, 1, 1, 0, palette, Bytes({0x40, 0, 0, 0}))},
      {"core header", Bmp(12, 2, 1, 1, 0, Bytes({0, 0, 255, 255, 0, 0}), Bytes({0x40, 0, 0, 0}))},
      {"16-bit 565 masks",
       Bmp(40, 2, 1, 16, 3, Bytes({0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0}),
           Bytes({0, 0xF8, 0x1F, 0}))},
      {"top-down",
       Bmp(40, 2, -2, 24, 0, "", Bytes({0, 0, 255, 255, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 0, 0}))},
      {"bottom-up",
       Bmp(40, 2, 2, 24, 0, "", Bytes({9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0}))},
  };
  for (const auto& c : cases) {
    util::RgbImage out;
    std::string why;
    ASSERT_TRUE(util::DecodeBmp(c.file, 1e6, out, why)) << c.name << ": " << why;
    EXPECT_EQ(out.bands, 3) << c.name;
    // Two pixels of 3 bands are 6 bytes, the whole top row.
    std::vector<std::uint8_t> first(out.pixels.begin(), out.pixels.begin() + 6);
    EXPECT_EQ(first, red_blue) << c.name;
  }
}

TEST(Bmp, AlphaMaskAndAllZeroAlpha) {
  // Four little-endian masks: red 0x00FF0000, green 0x0000FF00, blue 0x000000FF and alpha
  // 0xFF000000. The bytes 1, 2, 3, 0x80 therefore read as red 3, green 2, blue 1.
  std::string masks = Bytes({0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0xFF});
  util::RgbImage out;
  std::string why;
  ASSERT_TRUE(util::DecodeBmp(Bmp(40, 1, 1, 32, 6, masks, Bytes({1, 2, 3, 0x80})), 1e6, out, why))
      << why;
  EXPECT_EQ(out.pixels, (std::vector<std::uint8_t>{3, 2, 1, 0x80}));
  // A writer that leaves the alpha byte at zero means an opaque image, not an invisible one.
  ASSERT_TRUE(util::DecodeBmp(Bmp(40, 1, 1, 32, 6, masks, Bytes({1, 2, 3, 0})), 1e6, out, why));
  EXPECT_EQ(out.pixels[3], 255);
}

// Hostile or unsupported files are refused, never read past their end or allocated for.
TEST(Bmp, RefusedFiles) {
  auto px = Bytes({0, 0, 255, 255, 0, 0, 0, 0});
  std::string good = Bmp(40, 2, 1, 24, 0, "", px);
  // Each case spoils one thing in a file of 54 header bytes and 8 pixel bytes. The huge one claims
  // 3.6 billion pixels against a limit of 100 million, and the last one overwrites bytes 10 to 13,
  // the pixel offset, with 0x7FFFFFFF.
  struct Case {
    const char* name;
    std::string file;
    double max_pixels;
  } cases[] = {
      {"not BMP", "GIF89a" + std::string(40, '\0'), 1e6},
      {"header cut", good.substr(0, 30), 1e6},
      {"pixels cut", good.substr(0, good.size() - 1), 1e6},
      {"RLE8", Bmp(40, 2, 1, 8, 1, Bytes({0, 0, 0, 0}), Bytes({2, 0, 0, 1})), 1e6},
      {"embedded PNG", Bmp(40, 2, 1, 0, 5, "", px), 1e6},
      {"odd depth", Bmp(40, 2, 1, 7, 0, "", px), 1e6},
      {"zero width", Bmp(40, 0, 1, 24, 0, "", px), 1e6},
      {"huge, tiny file", Bmp(40, 60000, 60000, 1, 0, "", px), 100e6},
      {"over the pixel limit", good, 1},
      {"data offset past the end", good.substr(0, 10) + Bytes({-1, -1, -1, 0x7F}) + good.substr(14),
       1e6},
  };
  for (const auto& c : cases) {
    util::RgbImage out;
    // Declared afresh for each case, so a reason left by an earlier file cannot satisfy the check
    // below.
    std::string why;
    EXPECT_FALSE(util::DecodeBmp(c.file, c.max_pixels, out, why)) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}
