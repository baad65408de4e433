#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conf/limits.hpp"

// One pad's signature made again from the ink journal's pieces (the pad page's stroke format:
// k key, i first index, p points as 4 integers, c colour, w pen widths, v the pad's area, e
// last piece), and drawn as an animated SVG with the pen the pages draw with.
namespace addons::contract::service {

// A point as a piece carries it: tenths of a pad pixel, ms since the stroke began, pressure in
// hundredths.
struct InkPoint {
  std::int32_t x10 = 0;
  std::int32_t y10 = 0;
  std::int32_t ms = -1;  // -1: not received (a lost piece)
  std::int32_t pressure100 = 0;
};

struct InkStroke {
  std::string color;
  double min_width = 0;
  double max_width = 0;
  std::int64_t start_ms = 0;     // Unix ms: the earliest arrival less the piece's last point time
  std::vector<InkPoint> points;  // by index; those not received are left out when drawn
  std::int64_t EndMs() const;
  // The received points in index order.
  std::vector<InkPoint> Received() const;
};

struct PadInk {
  std::vector<InkStroke> strokes;  // in start order (Take)
  double area_w = 0;               // the pad's drawing area, as its last piece declared it
  double area_h = 0;
  std::size_t ignored = 0;  // pieces that were not ink, or over a bound
  bool Empty() const { return strokes.empty(); }
  std::int64_t StartMs() const;
  std::int64_t EndMs() const;
};

// When each stroke starts in an animation of the ink, in ms from its first stroke, with every
// pause between strokes longer than `longest_pause_ms` played as that long; `length_ms` is the
// animation's length.
std::vector<double> PlayedStarts(const PadInk& ink, std::int64_t longest_pause_ms,
                                 double& length_ms);

// Collects one pad's pieces in arrival order; a piece repeated (a pad's resend) changes nothing.
class PadInkBuilder {
 public:
  explicit PadInkBuilder(conf::ExportLimits limits = conf::kExport) : limits_(limits) {}
  void Add(std::int64_t at_ms, std::string_view data);
  PadInk Take();

 private:
  conf::ExportLimits limits_;
  PadInk ink_;
  std::unordered_map<std::string, std::size_t> by_key_;
  std::size_t points_ = 0;
};

// Where the drawing goes in a picture of `width` x `height` pixels: the pad's area as large as
// fits, scaled by the slot's zoom (0: none) and centred, as the big screen places it.
struct SvgFrame {
  double width = 0;
  double height = 0;
  double zoom = 0;
};

// Writes the pad's signature as an SVG that draws itself with the real timing (SMIL: each
// shape is hidden until its moment, so a viewer without animation shows the final frame).
// The time is counted from the pad's first stroke, long pauses shortened (PlayedStarts);
// data-duration-ms is the played length.
void WriteSvg(const PadInk& ink, const SvgFrame& frame,
              const std::function<void(std::string_view)>& out);

}  // namespace addons::contract::service
