// The big screen's copy of one pad's drawing: strokes as they arrive, drawn with the same pen as
// on the pad, in the pad's own coordinates; the stage scales it into the pad's box.
import { MAX_POINTS_PER_STROKE, drawingOnly, groupOf } from './ink.js';

// Far more than any signature; they bound what one pad can make the big screen keep and draw.
const MAX_STROKES = 2000;
const MAX_POINTS = 200000;
const MAX_OPEN_STROKES = 20; // strokes still being written, redrawn on every piece
const MAX_RESOLUTION = 3; // sheet pixels per pad pixel
const MAX_SIDE = 4096; // sheet pixels

function layer(width, height, k) {
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(width * k);
  canvas.height = Math.ceil(height * k);
  canvas.getContext('2d').scale(k, k);
  return { canvas, ink: drawingOnly(canvas) };
}

export class Sheet {
  constructor(pad) {
    this.pad = pad;
    this.strokes = new Map(); // key -> {points (sparse by index), count, last, color, width, done}
    this.points = 0;
    this.size = null; // the pad's drawing area [w, h]
    this.k = 1;
    this.done = null; // layer with the finished strokes
    this.live = null; // layer with the strokes still being written
    this.dirtyDone = false;
    this.dirtyLive = false;
    this.spare = null; // an Image shown instead of the strokes (showSpare)
    // For the operator's overview.
    this.writes = [];
    this.lastStroke = 0;
    this.lastHeard = 0;
    this.delay = '';
  }

  // The rectangle the drawing takes inside `box` ([left, top, width, height]).
  placement(box) {
    const [bl, bt, bw, bh] = box;
    if (!this.size) return { x: bl, y: bt, w: bw, h: bh, fit: 1 };
    const zoom = Number(this.pad.pc_pen_zoom) > 0 ? Number(this.pad.pc_pen_zoom) : 1; // 0: no zoom
    const fit = Math.min(bw / this.size[0], bh / this.size[1]) * zoom;
    const w = this.size[0] * fit;
    const h = this.size[1] * fit;
    return { x: bl + (bw - w) / 2, y: bt + (bh - h) / 2, w, h, fit };
  }

  resize(size, box) {
    if (this.size && this.size[0] === size[0] && this.size[1] === size[1]) return;
    this.size = size;
    const fit = Math.min(Math.max(this.placement(box).fit, 1), MAX_RESOLUTION);
    this.k = Math.min(fit, MAX_SIDE / size[0], MAX_SIDE / size[1]);
    this.done = layer(size[0], size[1], this.k);
    this.live = layer(size[0], size[1], this.k);
    this.dirtyDone = true;
    this.dirtyLive = true;
  }

  // Takes one checked piece; true when something visible changed.
  take(piece, box) {
    this.resize(piece.size, box);
    let stroke = this.strokes.get(piece.key);
    if (!stroke) {
      // A stroke starts with a point: an empty end piece of a stroke wiped meanwhile is dropped.
      if (!piece.points.length || this.strokes.size >= MAX_STROKES) return false;
      if (this.openStrokes() >= MAX_OPEN_STROKES || this.points >= MAX_POINTS) return false;
      stroke = { points: [], count: 0, last: -1, color: this.pad.pen_color || piece.color, width: piece.width, done: false };
      this.strokes.set(piece.key, stroke);
    }
    let added = 0;
    piece.points.forEach((pt, j) => {
      const at = piece.from + j;
      if (at >= MAX_POINTS_PER_STROKE || stroke.points[at] || this.points + added >= MAX_POINTS) return;
      stroke.points[at] = pt;
      added += 1;
    });
    stroke.count += added;
    this.points += added;
    if (piece.last) stroke.last = piece.from + piece.points.length - 1;
    if (stroke.done) {
      // A resend that fills what was lost: redraw the finished strokes.
      if (added) this.dirtyDone = true;
    } else if (stroke.last >= 0 && stroke.count === stroke.last + 1 && stroke.points.length === stroke.count) {
      stroke.done = true;
      this.done.ink.fromData([groupOf(stroke)], { clear: false });
      this.dirtyLive = true;
    } else if (added) {
      this.dirtyLive = true;
    }
    if (added) {
      this.spare = null;
      this.lastStroke = performance.now();
    }
    return added > 0 || stroke.done;
  }

  openStrokes() {
    let open = 0;
    for (const s of this.strokes.values()) if (!s.done) open += 1;
    return open;
  }

  clear() {
    this.strokes.clear();
    this.points = 0;
    this.spare = null;
    this.dirtyDone = true;
    this.dirtyLive = true;
  }

  get hasInk() { return this.strokes.size > 0; }

  // Brings both layers up to date; returns the canvases to draw, finished strokes first.
  layers() {
    if (!this.size) return [];
    if (this.dirtyDone) {
      this.done.ink.fromData([...this.strokes.values()].filter((s) => s.done).map(groupOf), { clear: true });
      this.dirtyDone = false;
    }
    if (this.dirtyLive) {
      this.live.ink.fromData([...this.strokes.values()].filter((s) => !s.done).map(groupOf), { clear: true });
      this.dirtyLive = false;
    }
    return [this.done.canvas, this.live.canvas];
  }

  // The whole signature, finished or not, as a PNG on a transparent ground.
  toPng() {
    const all = layer(this.size[0], this.size[1], this.k);
    all.ink.fromData([...this.strokes.values()].map(groupOf));
    return new Promise((resolve) => all.canvas.toBlob(resolve, 'image/png'));
  }

  // Writes in the last second, for the overview.
  rate(now) {
    this.writes = this.writes.filter((t) => now - t < 1000);
    return this.writes.length;
  }
}
