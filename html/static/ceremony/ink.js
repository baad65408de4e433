// Pen strokes: how they are drawn (the same on the pad and on the big screen) and how they travel
// in the `data` of a write request.
//
// A stroke travels in pieces, each small enough for one frame:
//   k  stroke key, unique per pad page ("<page id>.<n>")
//   i  index of the piece's first point within the stroke
//   p  the points, four integers each: x and y in tenths of a pad pixel, milliseconds since the
//      stroke began, pressure in hundredths
//   c  pen colour; w  [minimum, maximum] pen width (penWidths); v  [width, height] of the pad's drawing area
//   e  1 on the piece that holds the stroke's last point
// Pieces may repeat (a pad resends its drawing after a reconnection); points are placed by index,
// so a repeat changes nothing and fills whatever was lost.
import SignaturePad from '../vendor/signature_pad/signature_pad.js';

export const PEN = { minWidth: 1.2, maxWidth: 3.6, velocityFilterWeight: 0.7, dotSize: 0 };
const MAX_COORD = 100000; // tenths of a pixel: far beyond any screen
export const MAX_POINTS_PER_STROKE = 20000;

// Stage pixels per pad pixel when a pad's area `size` is shown as large as fits in `box`
// ([left, top, width, height]); `zoom` is the slot's pc_pen_zoom (0 or none: no zoom).
export function fitOf(size, box, zoom) {
  const z = Number(zoom) > 0 ? Number(zoom) : 1;
  return Math.min(box[2] / size[0], box[3] / size[1]) * z;
}

// The pad setting's screen_pen_width: the pen's widest line on the big screen, in percent of the
// slot box's height. Empty or not a number: the default.
export const SCREEN_PEN = { percent: 3, least: 0.5, most: 10 };
export function screenPenPercent(text) {
  const m = /^\s*(\d+(?:\.\d+)?)\s*%?\s*$/.exec(String(text ?? ''));
  const n = m ? Number(m[1]) : 0;
  if (!(n > 0)) return SCREEN_PEN.percent;
  return Math.min(Math.max(n, SCREEN_PEN.least), SCREEN_PEN.most);
}

// [minimum, maximum] pen width in pad pixels for a pad whose `area` is shown in `box`: the widest
// line comes out `percent` of the box's height on the big screen, whatever the pad's size. A
// width is the pen's radius. The thinnest (a fast stroke) stays at 0.6 of it, still readable.
// Kept within what a piece may carry (readPiece).
export function penWidths(area, box, zoom, percent) {
  const widest = (percent / 100) * box[3] / fitOf(area, box, zoom) / 2;
  const max = Math.min(Math.max(widest, 0.2), 50);
  const round = (n) => Math.round(n * 100) / 100;
  return [round(max * 0.6), round(max)];
}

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

// signature_pad's own point class, which it does not export: its points carry the velocity the
// widths come from, so the screen feeds the pen with the very same objects as fromData does.
let PointClass = null;
function penPoint(ink, p) {
  PointClass ||= ink._createPoint(0, 0, 0).constructor;
  return new PointClass(p.x, p.y, p.pressure, p.time);
}

// Steps [from, to) of one curve, as signature_pad's _drawCurve draws all of its `steps` dabs.
function drawCurveSteps(ink, curve, options, from, to, steps) {
  const ctx = ink._ctx;
  const widthDelta = curve.endWidth - curve.startWidth;
  ctx.beginPath();
  ctx.fillStyle = options.penColor;
  for (let i = from; i < to; i += 1) {
    const t = i / steps;
    const tt = t * t;
    const ttt = tt * t;
    const u = 1 - t;
    const uu = u * u;
    const uuu = uu * u;
    const x = uuu * curve.startPoint.x + 3 * uu * t * curve.control1.x + 3 * u * tt * curve.control2.x + ttt * curve.endPoint.x;
    const y = uuu * curve.startPoint.y + 3 * uu * t * curve.control1.y + 3 * u * tt * curve.control2.y + ttt * curve.endPoint.y;
    ink._drawCurveSegment(x, y, Math.min(curve.startWidth + ttt * widthDelta, options.maxWidth));
  }
  ctx.closePath();
  ctx.fill();
}

// Drawing costs are counted in dabs: one disc of the pen on the canvas, weighted by its size
// there (a wide pen on a fine canvas costs more). About 2.5 µs each in software rendering.
export const dabCost = (maxWidth, scale) => 1 + (maxWidth * scale) / 8;
// A curve up to this cost is drawn in one go, exactly as signature_pad draws it; a longer one
// (never from a pen: it would cross the pad many times in one sample) in parts.
export const MAX_WHOLE_CURVE = 1500;

// Draws one stroke a little at a time, exactly as Ink.fromData draws it whole: the pen's state
// (its last points, velocity and width) is kept between calls, so a stroke that arrives in
// pieces costs only its new curves and never its whole length again.
export class Pen {
  constructor(group) {
    this.options = {
      penColor: group.penColor, minWidth: group.minWidth, maxWidth: group.maxWidth,
      velocityFilterWeight: group.velocityFilterWeight, dotSize: group.dotSize, compositeOperation: group.compositeOperation,
    };
    this.restart();
  }

  restart() {
    this.fed = 0; // points given to the pen
    this.state = null;
    this.curve = null; // the curve the last point made, not yet (wholly) drawn
    this.done = false; // the stroke is complete and drawn
  }

  get idle() { return !this.curve; }

  feed(ink, p) {
    const point = penPoint(ink, p);
    if (this.fed === 0) {
      ink._reset(this.options);
    } else {
      ink._lastPoints = this.state.lastPoints;
      ink._lastVelocity = this.state.lastVelocity;
      ink._lastWidth = this.state.lastWidth;
    }
    const curve = ink._addPoint(point, this.options);
    this.state = { lastPoints: ink._lastPoints, lastVelocity: ink._lastVelocity, lastWidth: ink._lastWidth };
    this.fed += 1;
    if (curve) this.curve = { curve, step: 0, steps: Math.ceil(curve.length()) * 2 };
  }

  // Draws on with `ink` from where it stopped, over the first `available` points (all present);
  // `complete` when they are the whole stroke. Spends about `budget` dabs; when `fresh` (nothing
  // else drawn yet in this turn) one whole curve up to MAX_WHOLE_CURVE may go over it, so that a
  // pen's curves always come out whole. Returns the dabs spent.
  draw(ink, points, available, complete, budget, scale, fresh) {
    const o = this.options;
    const dab = dabCost(o.maxWidth, scale);
    let spent = 0;
    for (;;) {
      const c = this.curve;
      if (c) {
        const cost = (c.steps - c.step) * dab;
        if (c.step === 0 && (cost <= budget - spent || (fresh && spent === 0 && cost <= MAX_WHOLE_CURVE))) {
          ink._drawCurve(c.curve, o);
          spent += cost;
          this.curve = null;
          continue;
        }
        if (c.step === 0 && cost <= MAX_WHOLE_CURVE) break; // whole, on the next turn
        const room = Math.floor((budget - spent) / dab);
        if (room < 1 && !(fresh && spent === 0)) break;
        const to = Math.min(c.steps, c.step + Math.max(room, 1));
        drawCurveSteps(ink, c.curve, o, c.step, to, c.steps);
        spent += (to - c.step) * dab;
        c.step = to;
        if (to < c.steps) break;
        this.curve = null;
        continue;
      }
      if (spent >= budget) break;
      if (this.fed < available) {
        this.feed(ink, points[this.fed]);
        continue;
      }
      if (complete && !this.done) {
        // As fromData: a stroke of one point is a dot, of two a line; longer ones are curves.
        ink._reset(o);
        if (this.fed === 1) ink._drawDot(points[0], o);
        else if (this.fed === 2) ink._drawLine(points[0], points[1], o);
        this.done = true;
        spent += 1;
      }
      break;
    }
    return spent;
  }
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
