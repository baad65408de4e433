// The big screen's copy of one pad's drawing: strokes as they arrive, drawn with the same pen as
// on the pad. Anyone with the key can send pieces, so what one slot may cost the screen is
// bounded: points stay inside the area the pad declares, a piece and a second may carry only so
// much ink (the rest is dropped and counted), and the ink is drawn a little per frame
// (drawPending), each stroke on from where it stopped, never again from its start. What the
// server kept of a round (catch-up) comes in one burst: it skips only the per-second bounds.
import { MAX_POINTS_PER_STROKE, Pen, dabCost, drawingOnly, fitOf, groupOf } from './ink.js';

// Far more than any signature; they bound what one pad can make the big screen keep.
const MAX_STROKES = 2000;
const MAX_POINTS = 200000;
const MAX_OPEN_STROKES = 20;
const MAX_RESOLUTION = 3; // canvas pixels per pad pixel
const MAX_SIDE = 4096; // canvas pixels
const MAX_CANVAS_PIXELS = 4e6; // per canvas: a slot has two
const BOX_RESOLUTION = 2; // canvas pixels per stage pixel; the stage scales them down smoothly
// Ink one slot may send, in diagonals of its pad's area. A pen writes a few diagonals a second;
// a resend after a reconnection packs up to ~80 points, a fast zigzag some 15 diagonals.
const PIECE_DIAGONALS = 24;
const SECOND_DIAGONALS = 160;
const SECOND_PIECES = 240; // a pad sends at most one piece per frame
const MAX_BACKLOG = 400000; // dabs received and not yet drawn
const RESIZE_EVERY_MS = 1000; // a new pad area is taken at most this often
export const FRAME_BUDGET = 2500; // dabs drawn per frame for all slots together (~10 ms)

const sameSize = (a, b) => a && b && a[0] === b[0] && a[1] === b[1];
const distance = (a, b) => Math.hypot(a.x - b.x, a.y - b.y);

// The work of the frames so far, read by the tests in place of a frame's time (which measures the
// machine as much as the page): the most dabs one frame drew, and the drawing layers made.
export const work = { inkFrames: 0, maxDabs: 0, dabs: 0, layers: 0 };

function layer(width, height, k) {
  work.layers += 1;
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.ceil(width * k));
  canvas.height = Math.max(1, Math.ceil(height * k));
  canvas.getContext('2d').scale(k, k);
  return { canvas, ink: drawingOnly(canvas) };
}

function wipe(target) {
  const g = target.canvas.getContext('2d');
  g.save();
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, target.canvas.width, target.canvas.height);
  g.restore();
}

export const nextFrame = () => new Promise((resolve) => {
  if (document.hidden) setTimeout(resolve, 16);
  else requestAnimationFrame(() => resolve());
});

export class Sheet {
  constructor(pad) {
    this.pad = pad;
    this.strokes = new Map(); // key -> {points (sparse by index), count, ready, last, color, width, pen}
    this.points = 0;
    // Two canvases of a fixed size for the round: `view` is shown; after a change of the pad's
    // area the drawing is made again on `back`, then they swap.
    this.view = null; // {canvas, ink, size: the pad area it shows, scale: canvas pixels per pad pixel}
    this.back = null;
    this.rebuilding = false;
    this.wanted = null; // the area the pad last declared
    this.sizedAt = -Infinity;
    this.box = null;
    this.work = new Set(); // strokes with something left to draw, in order
    this.backlog = 0;
    this.spare = null; // an Image shown instead of the strokes (showSpare)
    this.stored = null; // the Image stored when the round was finished, shown instead of the strokes
    // For the operator's overview.
    this.second = { start: -Infinity, pieces: 0, length: 0 };
    this.lastRate = 0;
    this.dropped = 0;
    this.lastStroke = 0;
    this.lastHeard = 0;
    this.delay = '';
    this.caughtUp = 0; // pieces taken from the server's record of the round
    this.ignored = 0; // writes and resets that came after the round was finished
    this.journal = null; // what the server keeps of the slot: {bytes, pieces, full}
    this.holders = undefined; // pads in the slot's room, as the server last said
  }

  // The pad area the drawing is made for (the view's, or the one being drawn on the back).
  get size() { return (this.rebuilding ? this.back : this.view)?.size || null; }

  get target() { return this.rebuilding ? this.back : this.view; }

  // Stage pixels per pad pixel when the pad area `size` is shown in `box`.
  fit(size, box) {
    return fitOf(size, box, this.pad.pc_pen_zoom);
  }

  // The rectangle the shown drawing takes inside `box` ([left, top, width, height]); `size`, a
  // picture of the pad's area (the stored signature) of that size instead.
  placement(box, size = this.view?.size) {
    const [bl, bt, bw, bh] = box;
    if (!size) return { x: bl, y: bt, w: bw, h: bh, fit: 1 };
    const fit = this.fit(size, box);
    const w = size[0] * fit;
    const h = size[1] * fit;
    return { x: bl + (bw - w) / 2, y: bt + (bh - h) / 2, w, h, fit };
  }

  // The shown canvas and the part of it that holds the pad's area, or null.
  shown() {
    const v = this.view;
    if (!v) return null;
    return { canvas: v.canvas, w: Math.min(v.canvas.width, v.size[0] * v.scale), h: Math.min(v.canvas.height, v.size[1] * v.scale) };
  }

  // A canvas covering the box, made once for the round.
  newCanvas() {
    const bw = Math.max(this.box?.[2] || 1, 1);
    const bh = Math.max(this.box?.[3] || 1, 1);
    const r = Math.min(BOX_RESOLUTION, MAX_SIDE / bw, MAX_SIDE / bh, Math.sqrt(MAX_CANVAS_PIXELS / (bw * bh)));
    return layer(bw, bh, r);
  }

  // Makes `target` draw the pad area `size` as large as it fits.
  static aim(target, size) {
    const scale = Math.min(target.canvas.width / size[0], target.canvas.height / size[1], MAX_RESOLUTION);
    Object.assign(target, { size, scale });
    wipe(target);
    target.canvas.getContext('2d').setTransform(scale, 0, 0, scale, 0, 0);
  }

  // Takes the area the pad last declared, at most once a second: the drawing is made again for
  // it on the back canvas, a little per frame like any ink, and shown once it has caught up.
  applySize(now) {
    if (!this.wanted || sameSize(this.wanted, this.size) || now - this.sizedAt < RESIZE_EVERY_MS) return;
    this.sizedAt = now;
    if (!this.view) {
      this.view = this.newCanvas();
      Sheet.aim(this.view, this.wanted);
      return;
    }
    this.back ||= this.newCanvas();
    Sheet.aim(this.back, this.wanted);
    this.rebuilding = true;
    this.work.clear();
    for (const stroke of this.strokes.values()) {
      stroke.pen.restart();
      this.work.add(stroke);
    }
  }

  // Milliseconds until a declared area is due to be taken; Infinity when none waits.
  wakeIn(now) {
    if (!this.wanted || sameSize(this.wanted, this.size)) return Infinity;
    return Math.max(0, this.sizedAt + RESIZE_EVERY_MS - now);
  }

  roll(now) {
    const s = this.second;
    if (now - s.start < 1000) return;
    this.lastRate = now - s.start < 2000 ? s.pieces : 0;
    Object.assign(s, { start: now, pieces: 0, length: 0 });
  }

  drop() {
    this.dropped += 1;
    return false;
  }

  // Takes one checked piece; true when there is something new to draw. `caughtUp`: the piece
  // comes from the server's record of the round, a whole signature at once, so the bounds made
  // for a pen's pace per second do not apply; the others do.
  take(piece, box, now = performance.now(), caughtUp = false) {
    this.box = box;
    this.roll(now);
    if (!caughtUp && ++this.second.pieces > SECOND_PIECES) return this.drop();
    const [vw, vh] = piece.size;
    const diagonal = Math.hypot(vw, vh);
    const points = piece.points.map((p) => ({ ...p, x: Math.min(p.x, vw), y: Math.min(p.y, vh) }));
    let stroke = this.strokes.get(piece.key);
    if (!stroke) {
      // A stroke starts with a point: an empty end piece of a stroke wiped meanwhile is dropped.
      if (!points.length) return false;
      if (this.strokes.size >= MAX_STROKES || this.openStrokes() >= MAX_OPEN_STROKES || this.points >= MAX_POINTS) return this.drop();
    }
    // The ink the new points add: segments to their neighbours, stored or in this piece.
    const at = (i) => (i >= piece.from && i < piece.from + points.length ? points[i - piece.from] : stroke?.points[i]);
    const fresh = [];
    let length = 0;
    points.forEach((pt, j) => {
      const i = piece.from + j;
      if (i >= MAX_POINTS_PER_STROKE || stroke?.points[i]) return;
      fresh.push(i);
      const before = at(i - 1);
      const after = stroke?.points[i + 1];
      if (before) length += distance(before, pt);
      if (after) length += distance(pt, after);
    });
    if (this.points + fresh.length > MAX_POINTS) return this.drop();
    if (length > PIECE_DIAGONALS * diagonal) return this.drop();
    if (!caughtUp && this.second.length + length > SECOND_DIAGONALS * diagonal) return this.drop();
    const cost = 2 * length * dabCost(piece.width[1], this.target?.scale || 1);
    if (this.backlog > 0 && this.backlog + cost > MAX_BACKLOG) return this.drop();
    if (!caughtUp) this.second.length += length;
    this.backlog += cost;

    if (!sameSize(piece.size, this.wanted)) this.wanted = piece.size;
    this.applySize(now);
    if (!stroke) {
      const color = this.pad.pen_color || piece.color;
      stroke = { points: [], count: 0, ready: 0, last: -1, color, width: piece.width, pen: null };
      stroke.pen = new Pen(groupOf({ ...stroke, points: [] }));
      this.strokes.set(piece.key, stroke);
    }
    for (const i of fresh) stroke.points[i] = points[i - piece.from];
    while (stroke.points[stroke.ready]) stroke.ready += 1;
    stroke.count += fresh.length;
    this.points += fresh.length;
    if (piece.last) stroke.last = piece.from + piece.points.length - 1;
    if (fresh.length) {
      this.spare = null;
      this.stored = null;
      if (!caughtUp) this.lastStroke = now;
    }
    if (fresh.length || this.complete(stroke)) this.work.add(stroke);
    return this.work.size > 0;
  }

  // Every point of the stroke has arrived.
  complete(stroke) {
    return stroke.last >= 0 && stroke.ready === stroke.last + 1 && stroke.points.length === stroke.ready;
  }

  openStrokes() {
    let open = 0;
    for (const s of this.strokes.values()) if (!this.complete(s)) open += 1;
    return open;
  }

  get busy() { return this.work.size > 0 || this.wakeIn(performance.now()) === 0; }

  // Draws on for about `budget` dabs (one whole curve may go over it); returns the dabs spent.
  drawSome(budget, now = performance.now()) {
    this.applySize(now);
    const target = this.target;
    let spent = 0;
    for (const stroke of this.work) {
      if (spent >= budget) break;
      spent += stroke.pen.draw(target.ink, stroke.points, stroke.ready, this.complete(stroke), budget - spent, target.scale, spent === 0);
      const pen = stroke.pen;
      if (!pen.idle || pen.fed < stroke.ready || (this.complete(stroke) && !pen.done)) break;
      this.work.delete(stroke);
    }
    this.backlog = this.work.size ? Math.max(0, this.backlog - spent) : 0;
    if (this.rebuilding && !this.work.size) {
      [this.view, this.back] = [this.back, this.view];
      this.rebuilding = false;
    }
    return spent;
  }

  clear() {
    this.strokes.clear();
    this.work.clear();
    this.points = 0;
    this.backlog = 0;
    this.spare = null;
    this.stored = null;
    if (this.rebuilding) {
      [this.view, this.back] = [this.back, this.view];
      this.rebuilding = false;
    }
    if (this.view) wipe(this.view);
  }

  get hasInk() { return this.strokes.size > 0; }

  // The whole signature, finished or not, as a PNG of the box's size on a transparent ground,
  // the ink placed in it as the big screen shows it: every stroke drawn again from its points, a
  // frame's budget at a time. A box too big for one canvas keeps its shape at fewer pixels.
  async toPng(box = this.box) {
    const [bw, bh] = [Math.max(1, Math.round(box[2])), Math.max(1, Math.round(box[3]))];
    const k = Math.min(1, MAX_SIDE / bw, MAX_SIDE / bh, Math.sqrt(MAX_CANVAS_PIXELS / (bw * bh)));
    const all = layer(bw * k, bh * k, 1);
    const at = this.placement([0, 0, bw, bh], this.size);
    const scale = at.fit * k;
    all.canvas.getContext('2d').setTransform(scale, 0, 0, scale, at.x * k, at.y * k);
    let left = FRAME_BUDGET;
    for (const stroke of this.strokes.values()) {
      const points = stroke.points.filter(Boolean);
      const pen = new Pen(groupOf(stroke));
      for (;;) {
        left -= pen.draw(all.ink, points, points.length, true, left, scale, left === FRAME_BUDGET);
        if (pen.done) break;
        await nextFrame();
        left = FRAME_BUDGET;
      }
    }
    return new Promise((resolve) => all.canvas.toBlob(resolve, 'image/png'));
  }

  // Pieces received in the last whole second, for the overview.
  rate(now) {
    this.roll(now);
    return this.lastRate;
  }
}

// Draws what every slot has waiting, about FRAME_BUDGET dabs in all (at most one whole curve
// more), the slots taking turns to go first; true when some is still left for the next frame.
let turn = 0;
export function drawPending(sheets, budget = FRAME_BUDGET) {
  const busy = sheets.filter((s) => s.busy);
  if (!busy.length) return false;
  turn = (turn + 1) % busy.length;
  let left = budget;
  for (let n = 0; n < busy.length && left > 0; n++) {
    left -= busy[(turn + n) % busy.length].drawSome(left / (busy.length - n));
  }
  work.inkFrames += 1;
  work.dabs += budget - left;
  work.maxDabs = Math.max(work.maxDabs, budget - left);
  return sheets.some((s) => s.work.size > 0);
}
