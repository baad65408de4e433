/*
 * Converts between BMP bytes and an RgbImage, whose rows run top to bottom with pixels in R, G, B
 * and optional A order. Decoding checks the headers, then the masks or palette, then the extent of
 * the pixel data, so that the pixel loop can read without bounds tests of its own. Encoding builds
 * the header field by field and then writes the rows bottom-up. There is no shared state: results
 * go only to the caller's objects or the return value.
 */
#include "util/bmp.hpp"

#include <algorithm>
#include <bit>

namespace util {

namespace {

constexpr std::uint32_t kRgb = 0, kBitfields = 3, kAlphaBitfields = 6;

// Each byte goes through uint8_t first, as a signed char above 0x7F would otherwise spread its
// sign bits over the result. The caller has checked that the bytes exist.
std::uint32_t U16(std::string_view f, std::size_t at) {
  return static_cast<std::uint8_t>(f[at]) | static_cast<std::uint8_t>(f[at + 1]) << 8;
}
std::uint32_t U32(std::string_view f, std::size_t at) {
  return U16(f, at) | U16(f, at + 2) << 16;
}

// One channel of a bit-masked pixel, widened to 8 bits.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint32_t max = 0;
  explicit Channel(std::uint32_t m) : mask(m) {
    if (!m) return;
    shift = std::countr_zero(m);
    // At most 16 bits count: a full 32-bit mask would make the shift below undefined, and v * 255
    // in Of has to fit 32 bits.
    int bits = std::min(std::popcount(m >> shift), 16);
    max = (1u << bits) - 1;
  }
  // Scales with rounding. For mask 0x7C00 the shift is 10 and max is 31, so a field of 16 gives
  // (4080 + 15) / 31 = 132. The clamp is for masks with gaps, whose shifted value can exceed max.
  std::uint8_t Of(std::uint32_t px) const {
    if (!max) return 0;
    std::uint32_t v = std::min((px & mask) >> shift, max);
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
  }
};

void Put16(std::string& o, std::uint32_t v) {
  o.push_back(static_cast<char>(v & 0xFF));
  o.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string& o, std::uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}

}  // namespace

// On failure, why holds the reason and out is untouched, since it is first written after the last
// check.
bool DecodeBmp(std::string_view f, double max_pixels, RgbImage& out, std::string& why) {
  auto fail = [&](const char* reason) {
    why = reason;
    return false;
  };
  // 26 bytes are the 14-byte file header plus the smallest info header, of 12.
  if (f.size() < 26 || f.substr(0, 2) != "BM") return fail("not a BMP file");
  std::uint32_t data_at = U32(f, 10);
  std::uint32_t header = U32(f, 14);
  bool core = header == 12;
  if (!core && header < 40) return fail("BMP header not supported");
  // Added in 64 bits, so a huge header value cannot wrap past the test. For headers of 40 and up
  // this also covers the fixed fields read below.
  if (14ull + header > f.size()) return fail("BMP header truncated");
  std::int64_t width, height;
  std::uint32_t bpp, compression = kRgb, colours = 0;
  if (core) {
    width = U16(f, 18);
    height = U16(f, 20);
    bpp = U16(f, 24);
  } else {
    width = static_cast<std::int32_t>(U32(f, 18));
    // The sign matters, as a negative height means top-down rows. Held in 64 bits, even the lowest
    // 32-bit value can be negated.
    height = static_cast<std::int32_t>(U32(f, 22));
    bpp = U16(f, 28);
    compression = U32(f, 30);
    colours = U32(f, 46);
  }
  bool top_down = height < 0;
  height = top_down ? -height : height;
  if (width <= 0 || height <= 0) return fail("BMP size invalid");
  // Comes before the pixel buffer is allocated: a 1-bit file grows 24-fold when each pixel becomes
  // three bytes.
  if (static_cast<double>(width) * static_cast<double>(height) > max_pixels)
    return fail("image too large");
  bool indexed = bpp == 1 || bpp == 4 || bpp == 8;
  bool masked = compression == kBitfields || compression == kAlphaBitfields;
  if (!indexed && bpp != 16 && bpp != 24 && bpp != 32) return fail("BMP bit depth not supported");
  if (compression != kRgb && !(masked && (bpp == 16 || bpp == 32)))
    return fail("compressed BMP not supported");

  // Masks: in the header from V2 on, else just after a 40-byte header.
  std::uint32_t r = 0, g = 0, b = 0, a = 0;
  std::size_t after = 14 + header;
  if (masked) {
    std::size_t at = header >= 52 ? 54 : after;
    std::size_t need = compression == kAlphaBitfields || header >= 56 ? 16 : 12;
    if (at + need > f.size()) return fail("BMP masks truncated");
    r = U32(f, at), g = U32(f, at + 4), b = U32(f, at + 8);
    if (need == 16) a = U32(f, at + 12);
    if (header < 52) after += need;
  } else if (bpp == 16) {
    r = 0x7C00, g = 0x03E0, b = 0x001F;
  } else if (bpp == 32) {
    // The alpha mask stays 0 here, so the fourth byte is ignored and the image gets three bands.
    r = 0x00FF0000, g = 0x0000FF00, b = 0x000000FF;
  }

  std::vector<std::uint8_t> palette;  // RGB triples
  if (indexed) {
    std::size_t entry = core ? 3 : 4;
    // A colour count of 0 means the full table, 256 entries at 8 bits. The count is then cut to
    // the entries the file has room for.
    std::size_t count = colours ? std::min<std::size_t>(colours, 1u << bpp) : (1u << bpp);
    count = std::min(count, (f.size() - std::min(after, f.size())) / entry);
    palette.resize(256 * 3, 0);  // an index past the palette reads black
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t at = after + i * entry;
      palette[i * 3] = static_cast<std::uint8_t>(f[at + 2]);
      palette[i * 3 + 1] = static_cast<std::uint8_t>(f[at + 1]);
      palette[i * 3 + 2] = static_cast<std::uint8_t>(f[at]);
    }
  }

  // Rows are padded to four bytes: 3 pixels at 24 bits are 72 bits, which gives a stride of 12.
  std::uint64_t stride = (static_cast<std::uint64_t>(width) * bpp + 31) / 32 * 4;
  if (data_at > f.size() || stride * static_cast<std::uint64_t>(height) > f.size() - data_at)
    return fail("BMP pixel data truncated");

  Channel cr(r), cg(g), cb(b), ca(a);
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.bands = a ? 4 : 3;
  out.pixels.assign(static_cast<std::size_t>(width * height * out.bands), 0);
  bool any_alpha = false;
  for (std::int64_t y = 0; y < height; ++y) {
    // Stored rows run bottom-up unless the height was negative: with 3 rows, y = 0 reads stored
    // row 2.
    std::size_t row = data_at + static_cast<std::size_t>(stride * (top_down ? y : height - 1 - y));
    std::uint8_t* px = &out.pixels[static_cast<std::size_t>(y * width * out.bands)];
    for (std::int64_t x = 0; x < width; ++x, px += out.bands) {
      if (indexed) {
        std::size_t bit = static_cast<std::size_t>(x) * bpp;
        auto byte = static_cast<std::uint8_t>(f[row + bit / 8]);
        // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 starts at bit 12, so it is
        // byte 1 shifted by 8 - 4 - 4 = 0, the low half.
        unsigned index = (byte >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        std::copy_n(&palette[index * 3], 3, px);
        continue;
      }
      if (bpp == 24) {
        std::size_t at = row + static_cast<std::size_t>(x) * 3;
        px[0] = static_cast<std::uint8_t>(f[at + 2]);
        px[1] = static_cast<std::uint8_t>(f[at + 1]);
        px[2] = static_cast<std::uint8_t>(f[at]);
        continue;
      }
      std::size_t at = row + static_cast<std::size_t>(x) * (bpp / 8);
      std::uint32_t v = bpp == 16 ? U16(f, at) : U32(f, at);
      px[0] = cr.Of(v), px[1] = cg.Of(v), px[2] = cb.Of(v);
      if (a) {
        px[3] = ca.Of(v);
        any_alpha = any_alpha || px[3];
      }
    }
  }
  // Writers that fill the alpha byte with zeros mean an opaque image.
  if (a && !any_alpha) {
    for (std::size_t i = 3; i < out.pixels.size(); i += 4) out.pixels[i] = 255;
  }
  return true;
}

// Needs 3 or 4 bands, pixels filled to match the dimensions, and a total size that fits the 32-bit
// size fields.
std::string EncodeBmp(const RgbImage& image) {
  bool alpha = image.bands == 4;
  // Alpha needs the longer header, which has room for a fourth mask.
  std::uint32_t header = alpha ? 108 : 40;
  std::uint32_t bpp = alpha ? 32 : 24;
  auto w = static_cast<std::uint32_t>(image.width);
  auto h = static_cast<std::uint32_t>(image.height);
  std::uint32_t stride = (w * bpp + 31) / 32 * 4;
  std::uint32_t data_at = 14 + header;
  std::string o;
  o.reserve(data_at + static_cast<std::size_t>(stride) * h);
  o += "BM";
  Put32(o, data_at + stride * h);
  Put32(o, 0);
  Put32(o, data_at);
  Put32(o, header);
  Put32(o, w);
  Put32(o, h);  // bottom-up, as most readers expect
  Put16(o, 1);
  Put16(o, bpp);
  Put32(o, alpha ? kBitfields : kRgb);
  Put32(o, stride * h);
  Put32(o, 2835);  // 72 dpi
  Put32(o, 2835);
  Put32(o, 0);
  Put32(o, 0);
  if (alpha) {
    for (std::uint32_t m : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) Put32(o, m);
    Put32(o, 0x73524742);     // "sRGB"
    o.append(36 + 12, '\0');  // endpoints and gamma, unused for sRGB
  }
  // The test precedes the decrement, so the unsigned y still reaches row 0 and the loop ends
  // there.
  for (std::uint32_t y = h; y-- > 0;) {
    const std::uint8_t* px = &image.pixels[static_cast<std::size_t>(y) * w * image.bands];
    std::size_t start = o.size();
    for (std::uint32_t x = 0; x < w; ++x, px += image.bands) {
      o.push_back(static_cast<char>(px[2]));
      o.push_back(static_cast<char>(px[1]));
      o.push_back(static_cast<char>(px[0]));
      if (alpha) o.push_back(static_cast<char>(px[3]));
    }
    // Pads the row to the stride: 3 pixels without alpha take 9 bytes and get 3 zeros. Rows with
    // alpha need none.
    o.append(stride - (o.size() - start), '\0');
  }
  return o;
}

}  // namespace util
