#include "addons/contract/service/signature_ink.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>

namespace addons::contract::service {

namespace json = boost::json;

namespace {

bool Number(const json::value& v, double& out) {
  if (v.is_int64()) {
    out = static_cast<double>(v.get_int64());
  } else if (v.is_uint64()) {
    out = static_cast<double>(v.get_uint64());
  } else if (v.is_double()) {
    out = v.get_double();
  } else {
    return false;
  }
  return std::isfinite(out);
}

bool InRange(const json::value& v, double lo, double hi, double& out) {
  return Number(v, out) && out >= lo && out <= hi;
}

// The colours a page may draw with: names, hex, rgb()/hsl() forms. Nothing that could end an
// SVG attribute or start markup.
bool IsColour(std::string_view c) {
  if (c.empty() || c.size() > 64) return false;
  for (unsigned char ch : c) {
    bool ok = std::isalnum(ch) || ch == '_' || ch == '#' || ch == '(' || ch == ')' || ch == ',' ||
              ch == '.' || ch == '%' || ch == ' ' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

bool Pair(const json::value* v, double lo, double hi, double (&out)[2]) {
  if (!v || !v->is_array() || v->get_array().size() != 2) return false;
  return InRange(v->get_array()[0], lo, hi, out[0]) && InRange(v->get_array()[1], lo, hi, out[1]);
}

constexpr double kMaxCoord = 100000;  // tenths of a pixel
constexpr double kMaxMs = 3600000;

}  // namespace

std::int64_t InkStroke::EndMs() const {
  std::int32_t last = 0;
  for (const auto& p : points) last = std::max(last, p.ms);
  return start_ms + last;
}

std::vector<InkPoint> InkStroke::Received() const {
  std::vector<InkPoint> out;
  out.reserve(points.size());
  for (const auto& p : points) {
    if (p.ms >= 0) out.push_back(p);
  }
  return out;
}

std::int64_t PadInk::StartMs() const {
  std::int64_t start = strokes.empty() ? 0 : strokes.front().start_ms;
  for (const auto& s : strokes) start = std::min(start, s.start_ms);
  return start;
}

std::int64_t PadInk::EndMs() const {
  std::int64_t end = StartMs();
  for (const auto& s : strokes) end = std::max(end, s.EndMs());
  return end;
}

std::vector<double> PlayedStarts(const PadInk& ink, std::int64_t longest_pause_ms,
                                 double& length_ms) {
  std::vector<double> starts;
  starts.reserve(ink.strokes.size());
  length_ms = 0;
  if (ink.Empty()) return starts;
  // Real and played time of the latest point so far; strokes that overlap keep their overlap.
  std::int64_t real_end = ink.StartMs();
  double played_end = 0;
  for (const auto& s : ink.strokes) {
    // A negative gap overlaps the stroke before and stays as it was.
    double gap = double(std::min(s.start_ms - real_end, longest_pause_ms));
    starts.push_back(played_end + gap);
    if (s.EndMs() > real_end) {
      played_end += gap + double(s.EndMs() - s.start_ms);
      real_end = s.EndMs();
    }
  }
  length_ms = played_end;
  return starts;
}

void PadInkBuilder::Add(std::int64_t at_ms, std::string_view data) {
  boost::system::error_code ec;
  json::value v = json::parse(data, ec);
  const json::object* o = ec ? nullptr : v.if_object();
  const json::value* k = o ? o->if_contains("k") : nullptr;
  const json::value* i = o ? o->if_contains("i") : nullptr;
  const json::value* p = o ? o->if_contains("p") : nullptr;
  const json::value* c = o ? o->if_contains("c") : nullptr;
  double from = 0;
  double width[2];
  double area[2];
  bool ok = k && k->is_string() && k->get_string().size() <= 64 && i &&
            InRange(*i, 0, static_cast<double>(limits_.stroke_points), from) &&
            from == std::floor(from) && p && p->is_array() && p->get_array().size() % 4 == 0 && c &&
            c->is_string() && IsColour(c->get_string()) &&
            Pair(o->if_contains("w"), 0.1, 50, width) && Pair(o->if_contains("v"), 1, 10000, area);
  if (!ok) {
    ++ink_.ignored;
    return;
  }
  const json::array& flat = p->get_array();
  std::size_t count = flat.size() / 4;
  if (count == 0) return;  // nothing to draw, and no moment to place
  std::size_t first = static_cast<std::size_t>(from);
  if (first + count > limits_.stroke_points) {
    ++ink_.ignored;
    return;
  }
  std::vector<InkPoint> points(count);
  std::int32_t last_ms = 0;
  for (std::size_t n = 0; n < count; ++n) {
    double x, y, t, pr;
    if (!InRange(flat[n * 4], 0, kMaxCoord, x) || !InRange(flat[n * 4 + 1], 0, kMaxCoord, y) ||
        !InRange(flat[n * 4 + 2], 0, kMaxMs, t) || !InRange(flat[n * 4 + 3], 0, 100, pr)) {
      ++ink_.ignored;
      return;
    }
    points[n] = {
        static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y)),
        static_cast<std::int32_t>(std::lround(t)), static_cast<std::int32_t>(std::lround(pr))};
    last_ms = std::max(last_ms, points[n].ms);
  }
  std::string key(k->get_string());
  auto found = by_key_.find(key);
  if (found == by_key_.end()) {
    if (ink_.strokes.size() >= limits_.pad_strokes) {
      ++ink_.ignored;
      return;
    }
    found = by_key_.emplace(std::move(key), ink_.strokes.size()).first;
    InkStroke s;
    s.color = std::string(c->get_string());
    s.min_width = width[0];
    s.max_width = width[1];
    s.start_ms = at_ms - last_ms;
    ink_.strokes.push_back(std::move(s));
  }
  InkStroke& s = ink_.strokes[found->second];
  if (first + count > s.points.size()) {
    std::size_t grow = first + count - s.points.size();
    if (points_ + grow > limits_.pad_points) {
      ++ink_.ignored;
      return;
    }
    points_ += grow;
    s.points.resize(first + count);
  }
  std::copy(points.begin(), points.end(), s.points.begin() + static_cast<std::ptrdiff_t>(first));
  s.start_ms = std::min(s.start_ms, at_ms - last_ms);
  ink_.area_w = area[0];
  ink_.area_h = area[1];
}

PadInk PadInkBuilder::Take() {
  std::stable_sort(ink_.strokes.begin(), ink_.strokes.end(),
                   [](const InkStroke& a, const InkStroke& b) { return a.start_ms < b.start_ms; });
  by_key_.clear();
  points_ = 0;
  return std::exchange(ink_, PadInk{});
}

// ---- the pen: how the pages' pen library turns points into curves of varying width ----

namespace {

struct PenPoint {
  double x, y, pressure, time;
};

// The library stamps a point given time 0 with the clock of the moment it draws: so far from
// every other point's time that the speed it gives is about 0.
constexpr double kDrawingClock = 1.7e12;
constexpr double kVelocityFilterWeight = 0.7;

PenPoint PenPointOf(const InkPoint& p) {
  return {p.x10 / 10.0, p.y10 / 10.0, p.pressure100 / 100.0, p.ms ? double(p.ms) : kDrawingClock};
}

double Velocity(const PenPoint& end, const PenPoint& start) {
  if (end.time == start.time) return 0;
  return std::hypot(end.x - start.x, end.y - start.y) / (end.time - start.time);
}

struct Xy {
  double x, y;
};

// The control points of the smooth curve through s1, s2, s3 at s2.
std::pair<Xy, Xy> ControlPoints(const PenPoint& s1, const PenPoint& s2, const PenPoint& s3) {
  double dx1 = s1.x - s2.x, dy1 = s1.y - s2.y;
  double dx2 = s2.x - s3.x, dy2 = s2.y - s3.y;
  Xy m1{(s1.x + s2.x) / 2, (s1.y + s2.y) / 2};
  Xy m2{(s2.x + s3.x) / 2, (s2.y + s3.y) / 2};
  double l1 = std::sqrt(dx1 * dx1 + dy1 * dy1);
  double l2 = std::sqrt(dx2 * dx2 + dy2 * dy2);
  double k = l1 + l2 == 0 ? 0 : l2 / (l1 + l2);
  Xy cm{m2.x + (m1.x - m2.x) * k, m2.y + (m1.y - m2.y) * k};
  double tx = s2.x - cm.x, ty = s2.y - cm.y;
  return {{m1.x + tx, m1.y + ty}, {m2.x + tx, m2.y + ty}};
}

// Plain decimal with at most `decimals` places, trailing zeros dropped.
void Num(std::string& out, double v, int decimals = 2) {
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  char* end = r.ptr;
  if (std::find(buf, end, '.') != end) {
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
  }
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text == "-0" ? "0" : text;
}

// Ends the shape's element: hidden until its moment; one there from the start needs no
// animation.
void Reveal(std::string& out, std::string_view tag, double at_ms) {
  if (at_ms <= 0) {
    out += "/>";
    return;
  }
  out += "><set attributeName=\"visibility\" to=\"hidden\" begin=\"0s\" end=\"";
  Num(out, at_ms / 1000.0, 3);
  out += "s\"/></";
  out += tag;
  out += '>';
}

// "x y" in a path's data.
void Coords(std::string& out, double x, double y) {
  Num(out, x);
  out += ' ';
  Num(out, y);
}

// Ends a path's data with the pen's width, shown from its moment on.
void EndPath(std::string& out, double width, double at_ms) {
  out += "\" stroke-width=\"";
  Num(out, width);
  out += '"';
  Reveal(out, "path", at_ms);
  out += '\n';
}

}  // namespace

void WriteSvg(const PadInk& ink, const SvgFrame& frame,
              const std::function<void(std::string_view)>& out) {
  std::string buf;
  buf.reserve(64 * 1024);
  auto flush = [&](bool always) {
    if (always || buf.size() >= 60 * 1024) {
      out(buf);
      buf.clear();
    }
  };
  double duration = 0;
  const std::vector<double> starts = PlayedStarts(ink, conf::kExport.longest_pause_ms, duration);
  buf += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
  Num(buf, frame.width);
  buf += "\" height=\"";
  Num(buf, frame.height);
  buf += "\" viewBox=\"0 0 ";
  Num(buf, frame.width);
  buf += ' ';
  Num(buf, frame.height);
  buf += "\" data-duration-ms=\"";
  Num(buf, duration, 0);
  buf += "\">\n";
  if (!ink.Empty() && ink.area_w > 0 && ink.area_h > 0) {
    double zoom = frame.zoom > 0 ? frame.zoom : 1;
    double f = std::min(frame.width / ink.area_w, frame.height / ink.area_h) * zoom;
    buf += "<g transform=\"translate(";
    Num(buf, (frame.width - ink.area_w * f) / 2, 3);
    buf += ' ';
    Num(buf, (frame.height - ink.area_h * f) / 2, 3);
    buf += ") scale(";
    Num(buf, f, 5);
    buf += ")\" fill=\"none\" stroke-linecap=\"round\">\n";
    for (std::size_t i = 0; i < ink.strokes.size(); ++i) {
      const InkStroke& stroke = ink.strokes[i];
      std::vector<InkPoint> points = stroke.Received();
      if (points.empty()) continue;
      const double start = starts[i];
      const double dot = (stroke.min_width + stroke.max_width) / 2;
      buf += "<g stroke=\"";
      buf += stroke.color;  // checked when read: no quote, no markup
      buf += "\">\n";
      if (points.size() == 1) {
        PenPoint p = PenPointOf(points[0]);
        buf += "<circle stroke=\"none\" fill=\"";
        buf += stroke.color;
        buf += "\" cx=\"";
        Num(buf, p.x);
        buf += "\" cy=\"";
        Num(buf, p.y);
        buf += "\" r=\"";
        Num(buf, dot);
        buf += '"';
        Reveal(buf, "circle", start + points[0].ms);
        buf += '\n';
      } else if (points.size() == 2) {
        PenPoint a = PenPointOf(points[0]);
        PenPoint b = PenPointOf(points[1]);
        buf += "<path d=\"M";
        Coords(buf, a.x, a.y);
        buf += 'L';
        Coords(buf, b.x, b.y);
        EndPath(buf, dot * 2, start + points[1].ms);
      } else {
        // The pen's state through the stroke, point by point: a curve from the point before
        // last to the last one is drawn as each point arrives.
        std::vector<PenPoint> last;
        double last_velocity = 0;
        double last_width = dot;
        for (const InkPoint& raw : points) {
          last.push_back(PenPointOf(raw));
          if (last.size() <= 2) continue;
          if (last.size() == 3) last.insert(last.begin(), last.front());
          const PenPoint& s = last[1];
          const PenPoint& e = last[2];
          double velocity =
              kVelocityFilterWeight * Velocity(e, s) + (1 - kVelocityFilterWeight) * last_velocity;
          double width = std::max(stroke.max_width / (velocity + 1), stroke.min_width);
          double w0 = last_width, w1 = width;
          last_velocity = velocity;
          last_width = width;
          if (e.pressure > 0 && e.pressure != 0.5) {  // a pen's pressure scales the width
            double k = 0.5 + std::min(e.pressure, 1.0);
            w0 *= k;
            w1 *= k;
          }
          // The library draws its curve with the controls in this order (its names for
          // them are crossed): the one before the end point first.
          Xy c1 = ControlPoints(last[1], last[2], last[3]).first;
          Xy c2 = ControlPoints(last[0], last[1], last[2]).second;
          // The pen stamps discs along the curve, their radius going from w0 to w1 with t^3:
          // on average a quarter of the way, never over the pen's widest.
          double radius = std::min(w0 + (w1 - w0) / 4, stroke.max_width);
          buf += "<path d=\"M";
          Coords(buf, s.x, s.y);
          buf += 'C';
          Coords(buf, c1.x, c1.y);
          buf += ' ';
          Coords(buf, c2.x, c2.y);
          buf += ' ';
          Coords(buf, e.x, e.y);
          EndPath(buf, radius * 2, start + raw.ms);
          last.erase(last.begin());
          flush(false);
        }
      }
      buf += "</g>\n";
      flush(false);
    }
    buf += "</g>\n";
  }
  buf += "</svg>\n";
  flush(true);
}

}  // namespace addons::contract::service
