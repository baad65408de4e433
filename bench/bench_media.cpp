// Thumbnail of a 4000×3000 JPEG: time per thumbnail and the process's peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <vips/vips8>

#include "util/files.hpp"
#include "util/upload.hpp"

namespace {

// Saves a synthetic JPEG to a temporary directory, times CreateThumb on it and reports the rise in
// peak memory. The peak never falls, so the growth counter shows only what the thumbnails need
// beyond the mark left by building the picture.
long PeakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Thumbnail4000x3000(benchmark::State& state) {
  if (VIPS_INIT("bench")) {
    state.SkipWithError("libvips did not start");
    return;
  }
  auto dir = util::TempFilePath("contract-bench-thumb-");
  std::filesystem::create_directories(dir);
  auto src = dir / "photo.jpg";
  // A photo-like picture: smooth gradients with fine grain, about 3 MB as JPEG.
  auto x = vips::VImage::xyz(4000, 3000);
  auto grad = x.extract_band(0) * (200.0 / 4000) + x.extract_band(1) * (50.0 / 3000);
  auto grain = vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("sigma", 12));
  // The noise has a default mean of 128, so subtracting 128 cancels it. At the centre grad is 100
  // + 25 = 125, so red averages 125.
  auto r = (grad + grain - 128).cast(VIPS_FORMAT_UCHAR);
  auto g = (grad * 0.7 + grain - 100).cast(VIPS_FORMAT_UCHAR);
  auto b = (grad * 0.4 + grain - 60).cast(VIPS_FORMAT_UCHAR);
  auto img = r.bandjoin({g, b}).copy(
      vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // libvips computes lazily: the pixels are made here, before the baseline is read.
  img.jpegsave(src.c_str(), vips::VImage::option()->set("Q", 90));
  long before = PeakKb();
  for (auto _ : state) util::CreateThumb(src, dir / "thumb_photo.jpg");
  state.counters["peak_rss_growth_MB"] = static_cast<double>(PeakKb() - before) / 1024.0;
  state.counters["source_MB"] =
      static_cast<double>(std::filesystem::file_size(src)) / (1024.0 * 1024.0);
  std::filesystem::remove_all(dir);
}

}  // namespace

BENCHMARK(Thumbnail4000x3000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
