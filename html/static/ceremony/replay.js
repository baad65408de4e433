// A finished round drawn again on the big screen from the server's timeline of its strokes, each
// point at its real time divided by the speed, except that a long pause between strokes is
// played short (compressPauses): a signer who started over minutes later leaves no empty box on
// the screen. The points go into each slot's Sheet as pieces of
// a stroke, checked as a piece from the network is (readPiece), so they are drawn with the same
// pen, in the same place and within the same frame budget as live ink. Nothing is sent anywhere.
import { readPiece } from './ink.js';
import { FRAME_BUDGET, nextFrame } from './sheet.js';

// Points handed to a sheet at once: about what one piece from a pad holds.
const CHUNK_POINTS = 80;
// The clock waits while a sheet has more than this left to draw (dabs): a slow screen shows the
// signatures later, never with ink dropped as too costly.
const MAX_BEHIND = 4 * FRAME_BUDGET;
// A frame that comes late (a busy or hidden page) moves the clock at most this far (ms, before
// the speed), so one frame never hands a sheet a burst of ink.
const MAX_STEP_MS = 100;

const isNumber = (n) => typeof n === 'number' && Number.isFinite(n);

// The longest pause a replay plays (ms of the timeline, before the speed).
export const PAUSE_CAP_MS = 1500;

// Where each of a slot's strokes starts once every pause longer than `cap` is played as `cap`:
// `spans` are [start, end] in start order, in ms from the round's start. A pause is the time
// from the round's start to the first stroke, or from the latest end so far to the next start;
// strokes that overlap keep their distance, and the pen inside a stroke keeps its own timing.
export function compressPauses(spans, cap = PAUSE_CAP_MS) {
  let cut = 0;
  let reached = 0;
  return spans.map(([start, end]) => {
    if (start - reached > cap) cut += start - reached - cap;
    reached = Math.max(reached, end);
    return start - cut;
  });
}

// One slot's strokes from the timeline, in start order; the shape is checked here, the values
// by readPiece when each piece is handed over.
function trackOf(pad, sheet) {
  const area = pad.area;
  if (!Array.isArray(pad.strokes) || !Array.isArray(area)) return null;
  const strokes = [];
  for (const s of pad.strokes) {
    if (!s || typeof s !== 'object' || !isNumber(s.t) || s.t < 0 || !Array.isArray(s.p)) continue;
    if (s.p.length < 4 || s.p.length % 4 !== 0 || !s.p.every(isNumber)) continue; // or its clock never comes
    let last = 0; // the latest point's time; a pad's clock may step back
    for (let i = 2; i < s.p.length; i += 4) last = Math.max(last, s.p[i]);
    strokes.push({ key: `replay.${strokes.length}`, t: s.t, c: s.c, w: s.w, p: s.p, count: s.p.length / 4, fed: 0, end: s.t + last });
  }
  if (!strokes.length) return null;
  strokes.sort((a, b) => a.t - b.t);
  const starts = compressPauses(strokes.map((s) => [s.t, s.end]));
  for (const [n, s] of strokes.entries()) {
    s.end -= s.t - starts[n];
    s.t = starts[n];
  }
  return { sheet, area, strokes, next: 0, refused: 0 };
}

export class Replay {
  // `timeline`: the contractRound/timeline data; `sheetOf(clientId)`: the slot's Sheet or
  // undefined; `boxOf(sheet)`: its box on the stage. onDraw() after ink was handed over;
  // onEnd(whole) once, whole when every stroke was drawn.
  constructor(timeline, sheetOf, boxOf, { speed = 1, onDraw = () => {}, onEnd = () => {} } = {}) {
    this.boxOf = boxOf;
    this.speed = speed;
    this.onDraw = onDraw;
    this.onEnd = onEnd;
    this.tracks = [];
    for (const pad of Array.isArray(timeline?.pads) ? timeline.pads : []) {
      const sheet = pad && typeof pad === 'object' ? sheetOf(Number(pad.client_id)) : undefined;
      const track = sheet && !this.tracks.some((t) => t.sheet === sheet) && trackOf(pad, sheet); // a slot once
      if (track) this.tracks.push(track);
    }
    this.duration = this.tracks.reduce((most, t) => t.strokes.reduce((m, s) => Math.max(m, s.end), most), 0);
    this.clock = 0; // ms of the round's timeline shown so far
    this.running = false;
  }

  get empty() { return this.tracks.length === 0; }

  get sheets() { return this.tracks.map((t) => t.sheet); }

  // The slots start blank; the caller has put their stored pictures aside.
  start() {
    for (const sheet of this.sheets) sheet.clear();
    this.running = true;
    this.run();
  }

  stop() {
    if (!this.running) return;
    this.running = false;
    this.onEnd(false);
  }

  async run() {
    let last = performance.now();
    while (this.running) {
      await nextFrame();
      if (!this.running) return;
      const now = performance.now();
      const behind = this.sheets.some((s) => s.backlog > MAX_BEHIND);
      if (!behind) this.clock += Math.min(now - last, MAX_STEP_MS) * this.speed;
      last = now;
      if (this.feed(now)) this.onDraw();
      if (this.fedAll && this.sheets.every((s) => !s.work.size && s.wakeIn(now) === Infinity)) {
        this.running = false;
        this.onEnd(true);
      }
    }
  }

  get fedAll() { return this.tracks.every((t) => t.next >= t.strokes.length); }

  // Hands every sheet the points due by the clock; true when some were handed over.
  feed(now) {
    let handed = false;
    for (const track of this.tracks) {
      const box = this.boxOf(track.sheet);
      for (let n = track.next; n < track.strokes.length; n++) {
        const s = track.strokes[n];
        if (s.t > this.clock) break;
        let due = s.fed;
        while (due < s.count && s.t + s.p[due * 4 + 2] <= this.clock) due += 1;
        while (s.fed < due) {
          const to = Math.min(due, s.fed + CHUNK_POINTS);
          const data = { k: s.key, i: s.fed, p: s.p.slice(s.fed * 4, to * 4), c: s.c, w: s.w, v: track.area };
          if (to === s.count) data.e = 1;
          const piece = readPiece(data);
          if (!piece) {
            track.refused += 1; // the rest of this stroke cannot be drawn either
            s.fed = s.count;
            break;
          }
          track.sheet.take(piece, box, now, true);
          s.fed = to;
          handed = true;
        }
        if (s.fed === s.count && n === track.next) track.next += 1;
      }
    }
    return handed;
  }

  // For the diagnostics.
  state() {
    const points = (pick) => this.tracks.reduce((sum, t) => sum + t.strokes.reduce((n, s) => n + pick(s), 0), 0);
    return {
      running: this.running,
      speed: this.speed,
      clock: Math.round(this.clock),
      duration: Math.round(this.duration),
      slots: this.tracks.length,
      fed: points((s) => s.fed),
      points: points((s) => s.count),
      refused: this.tracks.reduce((n, t) => n + t.refused, 0),
    };
  }
}
