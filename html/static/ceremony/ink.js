// Pen strokes: how they are drawn (the same on the pad and on the big screen) and how they travel
// in the `data` of a write request.
//
// A stroke travels in pieces, each small enough for one frame:
//   k  stroke key, unique per pad page ("<page id>.<n>")
//   i  index of the piece's first point within the stroke
//   p  the points, four integers each: x and y in tenths of a pad pixel, milliseconds since the
//      stroke began, pressure in hundredths
//   c  pen colour; w  [minimum, maximum] pen width; v  [width, height] of the pad's drawing area
//   e  1 on the piece that holds the stroke's last point
// Pieces may repeat (a pad resends its drawing after a reconnection); points are placed by index,
// so a repeat changes nothing and fills whatever was lost.
import SignaturePad from '../vendor/signature_pad/signature_pad.js';

export const PEN = { minWidth: 1.2, maxWidth: 3.6, velocityFilterWeight: 0.7, dotSize: 0 };
const MAX_COORD = 100000; // tenths of a pixel: far beyond any screen
export const MAX_POINTS_PER_STROKE = 20000;

// Velocity sets the width, as in signature_pad; a pen's reported pressure scales it. Mouse and
// most touch screens report 0.5 or 0 while pressed, which leaves the width as it is.
export class Ink extends SignaturePad {
  _calculateCurveWidths(start, end, options) {
    const widths = super._calculateCurveWidths(start, end, options);
    const p = end.pressure;
    if (!(p > 0) || p === 0.5) return widths;
    const f = 0.5 + Math.min(p, 1);
    return { start: widths.start * f, end: widths.end * f };
  }
}

// An Ink that only draws what it is given (the big screen's copy of a pad's drawing).
export function drawingOnly(canvas) {
  const ink = new Ink(canvas, { ...PEN });
  ink.off();
  return ink;
}

// The point group signature_pad draws for one stroke.
export function groupOf(stroke) {
  return {
    penColor: stroke.color,
    minWidth: stroke.width[0],
    maxWidth: stroke.width[1],
    velocityFilterWeight: PEN.velocityFilterWeight,
    dotSize: PEN.dotSize,
    compositeOperation: 'source-over',
    points: stroke.points.filter(Boolean),
  };
}

const int = (n) => Math.max(0, Math.round(n)); // a pen leaving the area has no negative point
const digits = (n) => String(n).length;

// One piece of a stroke's points from index `from`, as large as fits `budget` bytes of JSON
// (measured by `sizeOf`, which wraps the piece in its request); returns {data, next}.
export function pieceOf(stroke, from, size, sizeOf, budget) {
  const data = { k: stroke.key, i: from, p: [], c: stroke.color, w: stroke.width, v: size };
  let bytes = sizeOf(data);
  const t0 = stroke.points[0]?.time || 0;
  let next = from;
  while (next < stroke.points.length) {
    const pt = stroke.points[next];
    const values = [int(pt.x * 10), int(pt.y * 10), int(pt.time - t0), int((pt.pressure || 0) * 100)];
    const cost = values.reduce((sum, v) => sum + digits(v) + 1, 0);
    if (bytes + cost + 8 > budget && next > from) break;
    data.p.push(...values);
    bytes += cost;
    next += 1;
  }
  if (stroke.ended && next === stroke.points.length) data.e = 1;
  return { data, next };
}

const isColour = (c) => typeof c === 'string' && c.length <= 64 && /^[#(),.%\w\s-]+$/.test(c);
const inRange = (n, lo, hi) => typeof n === 'number' && Number.isFinite(n) && n >= lo && n <= hi;

// Checks a piece that came from the network; null when it is not one.
export function readPiece(data) {
  if (!data || typeof data !== 'object' || typeof data.k !== 'string' || data.k.length > 64) return null;
  const { i, p, c, w, v } = data;
  if (!Number.isInteger(i) || !inRange(i, 0, MAX_POINTS_PER_STROKE) || !Array.isArray(p) || p.length % 4 !== 0) return null;
  if (i + p.length / 4 > MAX_POINTS_PER_STROKE || !isColour(c)) return null;
  if (!Array.isArray(w) || w.length !== 2 || !w.every((x) => inRange(x, 0.1, 50))) return null;
  if (!Array.isArray(v) || v.length !== 2 || !v.every((x) => inRange(x, 1, 10000))) return null;
  const points = [];
  for (let j = 0; j < p.length; j += 4) {
    if (!inRange(p[j], 0, MAX_COORD) || !inRange(p[j + 1], 0, MAX_COORD)) return null;
    if (!inRange(p[j + 2], 0, 3600000) || !inRange(p[j + 3], 0, 100)) return null;
    points.push({ x: p[j] / 10, y: p[j + 1] / 10, time: p[j + 2], pressure: p[j + 3] / 100 });
  }
  return { key: data.k, from: i, points, color: c, width: w, size: v, last: data.e === 1 };
}
