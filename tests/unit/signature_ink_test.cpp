// A signature made again from journal pieces, and its animated SVG.
#include "addons/contract/service/signature_ink.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace addons::contract::service;

namespace {

// A piece as the pad page sends it (keys in the relay's order).
std::string Piece(const std::string& key, int from, const std::vector<int>& p,
                  const std::string& colour = "#123456", bool last = false) {
  std::string points;
  for (int v : p) points += (points.empty() ? "" : ",") + std::to_string(v);
  return R"({"c":")" + colour + R"(",)" + (last ? R"("e":1,)" : "") + R"("i":)" +
         std::to_string(from) + R"(,"k":")" + key + R"(","p":[)" + points +
         R"(],"v":[400,100],"w":[1,3]})";
}

std::string Svg(const PadInk& ink, SvgFrame frame) {
  std::string out;
  WriteSvg(ink, frame, [&](std::string_view s) { out += s; });
  return out;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(SignatureInk, PiecesRepeatedOrOutOfOrderMakeTheSameStroke) {
  const std::string a = Piece("s.1", 0, {10, 10, 0, 0, 20, 10, 16, 0});
  const std::string b = Piece("s.1", 2, {30, 10, 32, 0, 40, 10, 48, 0}, "#123456", true);
  PadInkBuilder in_order;
  in_order.Add(1000, a);
  in_order.Add(1050, b);
  PadInkBuilder resent;  // the pad's resend after a reconnection: late, repeated, reversed
  resent.Add(1050, b);
  resent.Add(1000, a);
  resent.Add(9000, a);
  resent.Add(9000, b);
  PadInk x = in_order.Take();
  PadInk y = resent.Take();
  ASSERT_EQ(x.strokes.size(), 1u);
  ASSERT_EQ(y.strokes.size(), 1u);
  EXPECT_EQ(x.strokes[0].Received().size(), 4u);
  EXPECT_EQ(Svg(x, {200, 100, 0}), Svg(y, {200, 100, 0}));
  // The stroke began when its earliest piece arrived less the time its last point was drawn.
  EXPECT_EQ(x.strokes[0].start_ms, 1000 - 16);
  EXPECT_EQ(x.StartMs(), 984);
  EXPECT_EQ(x.EndMs(), 984 + 48);
  EXPECT_EQ(x.area_w, 400);
}

TEST(SignatureInk, WhatIsNotAPieceIsIgnored) {
  const std::vector<std::string> bad = {
      "not json",
      "[1,2]",
      Piece("k", 0, {1, 2, 3}),                                 // not 4 per point
      Piece("k", -1, {1, 2, 0, 0}),                             // index below 0
      Piece("k", 0, {-5, 2, 0, 0}),                             // outside the area's bound
      Piece("k", 0, {1, 2, 0, 101}),                            // pressure over 100
      Piece("k", 0, {1, 2, 0, 0}, "#000\" onload=\"alert(1)"),  // would end the attribute
      Piece("k", 0, {1, 2, 0, 0}, "red'><script>"),             // markup
      Piece(std::string(65, 'k'), 0, {1, 2, 0, 0}),             // key too long
      Piece("k", 19999, {1, 2, 0, 0, 3, 4, 5, 0}),              // past a stroke's points
      R"({"c":"#000","i":0,"k":"k","p":[1,2,0,0],"v":[400,100],"w":[0,3]})",  // width 0
      R"({"c":"#000","i":0,"k":"k","p":[1,2,0,0],"w":[1,3]})",                // no area
  };
  for (const auto& piece : bad) {
    PadInkBuilder b;
    b.Add(1000, piece);
    PadInk ink = b.Take();
    EXPECT_TRUE(ink.Empty()) << piece;
    EXPECT_EQ(ink.ignored, 1u) << piece;
  }
}

TEST(SignatureInk, BoundsHoldAgainstAFloodOfStrokesAndPoints) {
  conf::ExportLimits limits = conf::kExport;
  limits.pad_strokes = 3;
  limits.pad_points = 10;
  PadInkBuilder b(limits);
  for (int s = 0; s < 5; ++s) b.Add(1000 + s, Piece("s." + std::to_string(s), 0, {1, 1, 0, 0}));
  b.Add(2000, Piece("s.0", 1, std::vector<int>(4 * 20, 1)));  // 20 more points: over the bound
  PadInk ink = b.Take();
  EXPECT_EQ(ink.strokes.size(), 3u);
  EXPECT_EQ(ink.ignored, 3u);
  for (const auto& s : ink.strokes) EXPECT_EQ(s.points.size(), 1u);
}

TEST(SignatureInk, SvgRevealsEachShapeAtItsMomentInItsPlace) {
  PadInkBuilder b;
  b.Add(1000, Piece("dot", 0, {100, 100, 0, 0}, "red", true));                     // starts at 1000
  b.Add(1500, Piece("line", 0, {100, 100, 0, 0, 200, 100, 40, 0}, "blue", true));  // at 1460
  b.Add(2200, Piece("curve", 0, {10, 10, 0, 0, 50, 10, 100, 0, 90, 50, 200, 0, 120, 80, 300, 0},
                    "#00ff00", true));  // 4 points from 1900: 2 curves, at 2100 and 2200
  PadInk ink = b.Take();
  ASSERT_EQ(ink.strokes.size(), 3u);
  // A 200x100 picture of a 400x100 area: half size, centred vertically.
  std::string svg = Svg(ink, {200, 100, 0});
  EXPECT_NE(svg.find(R"(width="200" height="100" viewBox="0 0 200 100" data-duration-ms="1200")"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find(R"x(transform="translate(0 25) scale(0.5)")x"), std::string::npos) << svg;
  // The dot: radius the pen's mean width, there from the start (no animation).
  EXPECT_NE(svg.find(R"(<circle stroke="none" fill="red" cx="10" cy="10" r="2"/>)"),
            std::string::npos)
      << svg;
  EXPECT_NE(svg.find(R"(<path d="M10 10L20 10" stroke-width="4"><set attributeName="visibility" )"
                     R"(to="hidden" begin="0s" end="0.5s"/></path>)"),
            std::string::npos)
      << svg;
  EXPECT_EQ(Count(svg, "C"), 2u);
  EXPECT_NE(svg.find(R"(end="1.1s")"), std::string::npos);
  EXPECT_NE(svg.find(R"(end="1.2s")"), std::string::npos);
  EXPECT_EQ(Count(svg, "<set "), 3u);
  // Well formed: each animated shape is closed after its animation.
  for (auto at = svg.find("<set "); at != std::string::npos; at = svg.find("<set ", at + 1)) {
    auto end = svg.find("/>", at);
    EXPECT_EQ(svg.compare(end + 2, 2, "</"), 0) << svg.substr(at, 120);
  }
  // Every curve's width stays within the pen's.
  const std::string width = "stroke-width=\"";
  for (auto at = svg.find(width); at != std::string::npos; at = svg.find(width, at + 1)) {
    double w = std::stod(svg.substr(at + width.size()));
    EXPECT_GE(w, 2.0);
    EXPECT_LE(w, 6.0);
  }
}

// A signer who starts again minutes later: the pause plays as the longest one kept, strokes
// that overlap keep their overlap, and the SVG's length is the played one.
TEST(SignatureInk, LongPausesPlayShortened) {
  PadInkBuilder b;
  b.Add(2000, Piece("a", 0, {10, 10, 0, 0, 90, 10, 1000, 0}, "red", true));  // 1000..2000
  b.Add(1600, Piece("b", 0, {10, 50, 0, 0, 90, 50, 100, 0}, "red", true));   // 1500..1600
  b.Add(300000, Piece("c", 0, {50, 80, 0, 0}, "red", true));                 // 5 minutes on
  PadInk ink = b.Take();
  double length = 0;
  EXPECT_EQ(PlayedStarts(ink, 1500, length), (std::vector<double>{0, 500, 2500}));
  EXPECT_EQ(length, 2500);
  EXPECT_EQ(PlayedStarts(ink, 1'000'000, length), (std::vector<double>{0, 500, 299000}));
  EXPECT_EQ(length, 299000);
  std::string svg = Svg(ink, {400, 100, 0});
  EXPECT_NE(svg.find(R"(data-duration-ms="2500")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(end="2.5s")"), std::string::npos) << svg;
  EXPECT_EQ(ink.EndMs() - ink.StartMs(), 299000);  // what the manifest reports
}

TEST(SignatureInk, ZoomAndAnEmptySignature) {
  PadInkBuilder b;
  b.Add(1000, Piece("dot", 0, {100, 100, 0, 0}));
  std::string zoomed = Svg(b.Take(), {200, 100, 2});
  EXPECT_NE(zoomed.find(R"x(transform="translate(-100 0) scale(1)")x"), std::string::npos)
      << zoomed;
  PadInkBuilder none;  // a piece without points starts no stroke: it has no moment
  none.Add(5000, Piece("k", 0, {}));
  EXPECT_TRUE(none.Take().Empty());
  std::string empty = Svg(PadInk{}, {200, 100, 0});
  EXPECT_EQ(empty,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\" "
            "viewBox=\"0 0 200 100\" data-duration-ms=\"0\">\n</svg>\n");
}
