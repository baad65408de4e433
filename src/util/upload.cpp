/*
 * Moves an uploaded file into the upload folder under a generated name and hands the making of a
 * smaller copy to platform::RunSlow. The outcome of that task never reaches the uploader: it shows
 * only in diagnostics, the log and the metrics. The thumbnail code picks a decoder from the file's
 * content, checks sizes against the configured limits, then resizes, writes a partial file and
 * renames it. A libvips error in the decoding or writing steps is caught in one place, which also
 * removes the partial file.
 */
#include "util/upload.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <vips/vips8>

#include "conf/limits.hpp"
#include "conf/messages.hpp"
#include "conf/settings.hpp"
#include "platform/executors.hpp"
#include "platform/platform.hpp"
#include "util/aes.hpp"
#include "util/bmp.hpp"
#include "util/diag.hpp"
#include "util/files.hpp"
#include "util/json_writer.hpp"
#include "util/log.hpp"
#include "util/metrics.hpp"

namespace util {
namespace fs = std::filesystem;

namespace {

void InitVips() {
  // The first caller sets up the library for the whole process; callers that arrive meanwhile wait
  // in call_once until it is ready.
  static std::once_flag once;
  std::call_once(once, [] {
    VIPS_INIT("contract");
    // No operation cache, so finished images are not kept in memory, and a single worker thread
    // for each pipeline.
    vips_cache_set_max(0);
    vips_concurrency_set(1);
    // Loaders for formats that run code or parse documents (SVG, PDF, PostScript via
    // ImageMagick...) are off. BMP is read and written here, without ImageMagick, which a
    // Windows build does not have.
    vips_block_untrusted_set(TRUE);
  });
}

bool StartsWith(const fs::path& file, std::string_view magic) {
  std::ifstream in(file, std::ios::binary);
  std::string head(magic.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than the magic makes the read fail and counts as no match.
  return in && head == magic;
}

// The loader libvips would pick, if it is one we accept for this file; empty otherwise.
std::string AllowedLoader(const fs::path& origin) {
  const char* found = vips_foreign_find_load(platform::Utf8(origin).c_str());
  // When no loader fits, the search returns null and leaves text in the libvips error buffer;
  // clearing it keeps that text out of a later error.
  vips_error_clear();
  std::string loader = found ? found : "";
  static constexpr std::string_view kNative[] = {
      "VipsForeignLoadJpeg", "VipsForeignLoadPng",   "VipsForeignLoadSpng", "VipsForeignLoadWebp",
      "VipsForeignLoadTiff", "VipsForeignLoadNsgif", "VipsForeignLoadGif"};
  // Compared by prefix because the class names go on with the kind of source, as in
  // VipsForeignLoadJpegFile.
  for (auto prefix : kNative)
    if (loader.rfind(prefix, 0) == 0) return loader;
  return "";
}

// Writes img as BMP at file; throws vips::VError like the savers.
void SaveBmp(vips::VImage img, const fs::path& file) {
  // 8-bit RGB, with its alpha when it has one, from grey, 16-bit or any other space.
  img = img.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
  if (img.bands() > 4) img = img.extract_band(0, vips::VImage::option()->set("n", 4));
  // With one or two bands, band 0 is repeated as red, green and blue, and a second band is
  // dropped.
  if (img.bands() < 3)
    img = img.extract_band(0).bandjoin({img.extract_band(0), img.extract_band(0)});
  std::size_t size = 0;
  void* memory = img.write_to_memory(&size);
  RgbImage out;
  out.width = img.width();
  out.height = img.height();
  out.bands = img.bands();
  // The block from write_to_memory belongs to the caller, so its pixels are copied out before it
  // is freed with GLib's own function.
  out.pixels.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
  g_free(memory);
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  std::string bytes = EncodeBmp(out);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The flush brings out a failed open or a full disk while it can still be reported; the
  // exception leads to the cleanup in CreateThumb.
  if (!f.flush()) throw vips::VError("BMP not written");
}

// The whole file, when it is at most `limit` bytes.
bool ReadWhole(const fs::path& file, std::uintmax_t limit, std::string& out) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  // The size is tested before the buffer is allocated, so an oversized file costs no memory.
  if (ec || size > limit) return false;
  std::ifstream in(file, std::ios::binary);
  out.resize(static_cast<std::size_t>(size));
  in.read(out.data(), static_cast<std::streamsize>(size));
  // A file that shrank after its size was taken gives a short read and is refused.
  return static_cast<std::uintmax_t>(in.gcount()) == size;
}

void Refuse(const fs::path& origin, const std::string& why) {
  Diag("thumbnail: " + why);
  NewLog().Error(conf::msg::kThumbnailNotMade + why, platform::Utf8(origin.filename()));
}
}  // namespace

std::string UploadDesc::ToJson() const {
  JsonWriter w;
  w.BeginObject()
      .Key("name")
      .String(name)
      .Key("path")
      .String(path)
      .Key("type")
      .String(type)
      .EndObject();
  return w.Take();
}

std::string UploadExtension(std::string_view name) {
  // Folders are cut off first, so a dot in a folder name does not count: "a.b/c" gives an empty
  // result and "a.b/c.tar.GZ" gives ".gz".
  auto slash = name.find_last_of('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.find_last_of('.');
  if (dot == std::string_view::npos) return "";
  std::string ext(base.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The test starts after the dot. One character outside the set drops the whole extension, not
  // just that character: "x.a b" gives an empty result.
  bool safe = std::all_of(ext.begin() + 1, ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
  return safe ? ext : "";
}

Error UploadFile(const std::string& client_name, const fs::path& temp, UploadDesc& out) {
  std::string ext = UploadExtension(client_name);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // The client's name enters only the hash, so it has no say in where the file lands. The
  // nanoseconds make two uploads of the same name differ.
  std::string name = Md5(client_name + std::to_string(ns.count()));
  fs::path dir = conf::UploadDir();
  std::error_code ec;
  // This creates one level only, so the parent folder must exist already.
  if (!IsDir(dir)) fs::create_directory(dir, ec);  // the umask decides who may write
  fs::path stored = dir / (name + ext);
  // A rename cannot cross file systems; when the spool folder is on another one, the content is
  // copied instead.
  fs::rename(temp, stored, ec);
  if (ec) fs::copy_file(temp, stored, fs::copy_options::overwrite_existing, ec);

  // GIF and MP4 get no thumbnail. Everything else is queued, even files that are no images, and
  // CreateThumb sorts those out.
  if (ext != ".gif" && ext != ".mp4") {
    fs::path thumb = dir / ("thumb_" + name + ext);
    metrics::Add(metrics::Count::kThumbnailsQueued);
    // The paths are captured by value because the task may outlive this call. The timing starts at
    // queueing and so includes the wait, and the done count also covers refused images, since
    // CreateThumb just returns for them.
    platform::RunSlow([stored, thumb, queued = std::chrono::steady_clock::now()] {
      CreateThumb(stored, thumb);
      metrics::Observe(metrics::Timing::kThumbnail, std::chrono::steady_clock::now() - queued);
      metrics::Add(metrics::Count::kThumbnailsDone);
    });
  }
  out = UploadDesc{client_name, "upload/" + name + ext, ""};
  return {};
}

int ThumbHeight(int width, int height) {
  if (width <= 0) return 1;
  // Adding half the divisor before the integer division does the rounding. For a width of 100, an
  // original of 200x301 gives 60400 / 400 = 151, from an exact 150.5; 1000x3 gives 1600 / 2000 =
  // 0, which the next line raises to 1. The long long product does not overflow where an int
  // would.
  long long h = (2LL * conf::kImage.thumb_width * height + width) / (2LL * width);  // half up
  return static_cast<int>(std::max(1LL, h));
}

void CreateThumb(const fs::path& origin, const fs::path& thumb) {
  std::string ext = thumb.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // The target's extension settles only the output format. The input format comes from the
  // content, so a PNG stored as ".jpg" still gets a JPEG thumbnail.
  bool known = ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp" || ext == ".tif" ||
               ext == ".tiff" || ext == ".webp";
  if (!known) {
    Diag("thumbnail: unsupported format " + ext);
    return;
  }
  InitVips();
  RgbImage bmp;  // the decoded pixels of a BMP original, alive as long as the pipeline
  std::string loader = StartsWith(origin, "BM") ? "bmp" : AllowedLoader(origin);
  if (loader.empty()) return Refuse(origin, "not a JPEG, PNG, WebP, TIFF, GIF or BMP image");
  if (loader == "bmp") {
    std::string file, why;
    // Room for four bytes a pixel and a fixed allowance on top, so the file is bounded before it
    // is read and the pixel count again while it is decoded.
    auto limit = static_cast<std::uintmax_t>(conf::kImage.max_bmp_pixels * 4 + 65536);
    if (!ReadWhole(origin, limit, file)) return Refuse(origin, "BMP file too large or unreadable");
    if (!DecodeBmp(file, conf::kImage.max_bmp_pixels, bmp, why)) return Refuse(origin, why);
  }
  try {
    auto header =
        loader == "bmp"
            ? vips::VImage::new_from_memory(bmp.pixels.data(), bmp.pixels.size(), bmp.width,
                                            bmp.height, bmp.bands, VIPS_FORMAT_UCHAR)
            : vips::VImage::new_from_file(
                  platform::Utf8(origin).c_str(),
                  vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    // For a file loaded by libvips only the header has been read so far; pixels are decoded when
    // the output is written, so refusing here is cheap.
    int w = header.width(), h = header.height();
    // Multiplied as double, because the product of two large sides would overflow an int.
    if (static_cast<double>(w) * h > conf::kImage.max_pixels) {
      return Refuse(origin, "image too large " + std::to_string(w) + "x" + std::to_string(h));
    }
    int target_h = ThumbHeight(w, h);
    // A narrow, tall image can pass the first limit and still grow: at a width of 100, an original
    // of 1x50000 would become 5000000 pixels high.
    if (static_cast<double>(conf::kImage.thumb_width) * target_h > conf::kImage.max_thumb_pixels)
      return Refuse(origin, "thumbnail too large " + std::to_string(conf::kImage.thumb_width) +
                                "x" + std::to_string(target_h));
    vips::VImage img = header;
    // JPEG can decode at 1/2, 1/4 or 1/8 size; keep at least twice the target for Lanczos.
    int shrink = 1;
    // For a target of 100, a JPEG 1000 pixels wide goes to 2 (500 >= 200), then 4 (250 >= 200),
    // and stops there because 125 < 200.
    if (loader.find("Jpeg") != std::string::npos) {
      while (shrink < 8 && w / (shrink * 2) >= 2 * conf::kImage.thumb_width) shrink *= 2;
      if (shrink > 1) {
        // The reduction is an option of the loader, so the file has to be opened again.
        img = vips::VImage::new_from_file(
            platform::Utf8(origin).c_str(),
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("shrink", shrink));
      }
    }
    // Scales are taken from the size as loaded: the 1000-pixel JPEG read at 1/4 is 250 wide, so
    // the factor is 0.4. The height has its own factor so that it lands on target_h despite
    // rounding.
    double hscale = static_cast<double>(conf::kImage.thumb_width) / img.width();
    double vscale = static_cast<double>(target_h) / img.height();
    vips::VImage out = img.resize(
        hscale, vips::VImage::option()->set("vscale", vscale)->set("kernel", VIPS_KERNEL_LANCZOS3));
    // Written under another name and renamed when whole: a reduction streams its output, and a
    // page must never fetch half a thumbnail.
    fs::path part = thumb;
    part += ".part";
    std::string path = platform::Utf8(part);
    if (ext == ".jpg" || ext == ".jpeg") {
      // JPEG has no alpha channel, so transparency is merged into the background first.
      if (out.has_alpha()) out = out.flatten();
      out.jpegsave(path.c_str(), vips::VImage::option()->set("Q", 95));
    } else if (ext == ".png") {
      out.pngsave(path.c_str());
    } else if (ext == ".webp") {
      out.webpsave(path.c_str());
    } else if (ext == ".bmp") {
      SaveBmp(out, part);
    } else {
      out.tiffsave(path.c_str());
    }
    std::error_code ec;
    fs::rename(part, thumb, ec);
    if (ec) {
      fs::remove(part, ec);
      Refuse(origin, "thumbnail not stored");
    }
  } catch (const vips::VError& e) {
    std::error_code ec;
    fs::path part = thumb;
    // The name is built again because the one in the try block is out of scope. Removing a file
    // that was never created is no error.
    fs::remove(part += ".part", ec);
    std::string what = e.what();
    while (!what.empty() && what.back() == '\n') what.pop_back();
    // Libvips may report several lines; they are joined so that the reason stays on one.
    for (auto& c : what) {
      if (c == '\n') c = ' ';
    }
    vips_error_clear();
    Refuse(origin, what);
  }
}

}  // namespace util
