// The signing pad: binds one pad slot of the current round, captures the signature with
// signature_pad and streams it to the big screens, one message per animation frame at most.
// After binding it asks the server for what it kept of the slot, so that a reloaded pad shows
// its signature again and can go on with it. A slot's link carries its token, which the pad
// keeps and shows the server whenever it binds or takes the slot over.
import { el } from '../shared/el.js';
import { forgetKey, rememberToken, rememberedToken, storedKey, watchAddressKey } from '../shared/key.js';
import { askKey } from '../shared/key_form.js';
import { uploadUrl } from '../shared/upload_url.js';
import { Ink, PEN, penWidths, pieceOf, readPiece, screenPenPercent } from './ink.js';
import { Link, MAX_REQUEST_BYTES, STATE_TEXT, byteLength, request } from './link.js';
import { failureText, noticeLine, params } from './page.js';

const H5 = 'ContractH5';
const RETRY_INI_MS = 3000; // a pad waiting for a round asks again; the waiting room hears nothing
// What a catch-up may rebuild: as much as the big screen keeps of a slot.
const MAX_CAUGHT_POINTS = 200000;
const MAX_CAUGHT_STROKES = 2000;
// The server's refusal of a pad without its slot's token, and what the signer is told instead.
const BAD_TOKEN = '签字板凭证无效';
const BAD_TOKEN_TEXT = '此签名位的二维码无效或已过期，请重新扫描签名位的二维码。';
const TAKE_OVER_QUESTION = '该签名位已有签字板，仍要接管吗？';
// The connection as the signer reads it in the header.
const LINK_TEXT = { ...STATE_TEXT, connecting: '连接中…', retry: '连接已断开，正在重连…' };
// Upright, a box whose area at full width would take less than this share of the room's height
// is worth turning the phone for.
const TURN_BELOW = 0.4;
// The largest area a piece may declare (readPiece), for a box of absurd size.
const MAX_AREA_SIDE = 10000;
// The slot this tab last held: a reload binds it again without asking, as the holder the server
// may still count is this phone's closed page.
const HELD_STORE = 'contract.pad.held';

// Stroke keys start with the page's id: the server keeps the keys of earlier pages of this
// slot, so the id is random and long enough never to meet one of them.
function newPageId() {
  const bytes = crypto.getRandomValues(new Uint8Array(8));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
let pageId = newPageId();

const $ = (id) => document.getElementById(id);
const canvas = $('ink');
const paper = $('paper');
const cover = $('cover');
const notice = noticeLine($('notice'));

const state = {
  activity: '',
  round: null, // the current round record
  pads: [], // the pads of that round
  setting: null, // the pad-page setting
  padId: Number(params.get('client')) || 0,
  bound: false,
  over: false, // the round is finished: the pad takes no more ink
  rtt: 0,
  resetPending: null, // {round, pad}: cleared while the link was down, told once bound again
  replaced: false, // another pad took this pad's slot over: it waits to be given one again
  // The signer has no slot in this round: {pad, index}, the slot they signed in last and its
  // place in its round, to find theirs in a later round.
  waiting: null,
};
let strokes = []; // per group of ink.toData(): {key, sent, ended, endSent}
let strokeNumber = 0;
let link = null;
let linkKey = ''; // the key `link` was made with
let keyForm = null; // aborts the key form on show
let iniTimer = 0;
// The catch-up asked for: {round, pad, strokes: key -> {color, width, points by index}, points}.
let caught = null;
let rebuildWaiting = null; // a finished catch-up, while the pen is down
let rebuilt = 0; // strokes taken back from the server, for the diagnostics
let choosing = null; // the chooser waiting for who holds which slot: {reason}
let checking = null; // a slot about to be bound, waiting for who holds it: {id, round}
let asking = null; // 清除重写's question in sight, about {round, pad}

// ---- drawing ----

let area = [1, 1]; // the drawing area in the units its points are in, as the big screen scales it
let unit = [1, 1]; // area units per CSS pixel, across and down
let fitted = ''; // the laid-out size, pixel ratio and area the canvas was last fitted to
let shape = ''; // the box shape the area was last given ('' for the whole space)
let boxSize = null; // [width, height] of the slot's box: the area's units with a box

// With a box, points are in the box's own pixels whatever size the area has on this screen: a
// phone turned mid-signature goes on in the same coordinates, and every piece declares the same
// area, so the big screen never has to scale what it already drew.
class PadInk extends Ink {
  _createPoint(x, y, pressure) {
    const point = super._createPoint(x, y, pressure);
    point.x *= unit[0];
    point.y *= unit[1];
    return point;
  }

  // The canvas may be scaled under one pixel per unit, and clear() wipes canvas.width units.
  clear() {
    const g = this._ctx;
    g.save();
    g.setTransform(1, 0, 0, 1, 0, 0);
    super.clear();
    g.restore();
  }
}

const ink = new PadInk(canvas, { ...PEN, penColor: '#000' });
const MIN_DISTANCE = ink.minDistance; // between two points taken, in CSS pixels
ink.addEventListener('beginStroke', () => {
  // Each stroke keeps the widths it began with; the area may have changed since the last.
  [ink.minWidth, ink.maxWidth] = penFor(area);
  strokes.push({ key: `${pageId}.${++strokeNumber}`, sent: 0, ended: false, endSent: false });
  showArea();
});
ink.addEventListener('endStroke', () => {
  if (strokes.length) strokes[strokes.length - 1].ended = true;
  if (rebuildWaiting) rebuild();
});

// The slot's box on the big screen, [left, top, width, height], or null when it has none.
function boxOf(pad) {
  const w = Number(pad?.pc_pen_width);
  const h = Number(pad?.pc_pen_height);
  return w > 0 && h > 0 ? [Number(pad.pc_pen_left) || 0, Number(pad.pc_pen_top) || 0, w, h] : null;
}

// The pen for `area`: as wide as the setting wants it on the big screen once the screen scales
// the area into the slot's box; the plain pen without a box.
function penFor(size) {
  const pad = state.padId ? padById(state.padId) : null;
  const box = boxOf(pad);
  if (!box) return [PEN.minWidth, PEN.maxWidth];
  return penWidths(size, box, pad.pc_pen_zoom, screenPenPercent(state.setting?.screen_pen_width));
}

// A pad with a slot signs in an area of its box's shape, so that the signature fills the box on
// the big screen; without one the whole space is the area. The canvas follows through fitCanvas.
function showArea() {
  const box = boxOf(state.padId ? padById(state.padId) : null);
  const want = box ? String(box[2] / box[3]) : '';
  if (want !== shape) {
    shape = want;
    paper.parentElement.classList.toggle('boxed', Boolean(want));
    if (want) paper.style.setProperty('--ratio', want);
    else paper.style.removeProperty('--ratio');
  }
  const size = box ? boxArea(box) : null;
  if (String(size) !== String(boxSize)) {
    boxSize = size;
    fitCanvas(); // a box of the same shape but another size moves nothing the observer sees
  }
  showTurnHint();
  const hint = $('hint');
  const showHint = state.bound && !state.over && strokes.length === 0;
  if (hint.hidden === showHint) hint.hidden = !showHint;
  // A finished round the pad has no ink of (it came back to it, or was reloaded): the signature
  // the round stored, under the 本轮已签署 banner.
  const stored = $('stored');
  const src = state.over && strokes.length === 0 ? uploadUrl(padById(state.padId)?.sign_img) : '';
  if ((stored.getAttribute('src') || '') !== src) {
    if (src) stored.src = src;
    else stored.removeAttribute('src');
  }
  if (stored.hidden === Boolean(src)) stored.hidden = !src;
}

// The area's units for a box: its pixels on the big screen, within what a piece may declare.
function boxArea(box) {
  const k = Math.min(1, MAX_AREA_SIDE / Math.max(box[2], box[3]));
  return [Math.max(1, Math.round(box[2] * k)), Math.max(1, Math.round(box[3] * k))];
}

// The canvas's pixels must match its laid-out size exactly, or the ink lands away from the
// finger: the header wraps once the names arrive, a phone turns, its keyboard opens. What was
// drawn is drawn again from its points, at the new size.
function fitCanvas() {
  const ratio = Math.max(window.devicePixelRatio || 1, 1);
  const box = paper.getBoundingClientRect();
  const [w, h] = [Math.max(box.width, 1), Math.max(box.height, 1)];
  const size = `${box.width}x${box.height}@${ratio}:${boxSize}`;
  if (size === fitted) return;
  fitted = size;
  // Without a box the area is the space itself, in CSS pixels.
  area = boxSize || [Math.max(1, Math.round(box.width)), Math.max(1, Math.round(box.height))];
  unit = boxSize ? [area[0] / w, area[1] / h] : [1, 1];
  ink.minDistance = MIN_DISTANCE * unit[0]; // the finger is sampled as often at any size
  const drawn = ink.toData(); // the groups stay the same objects: `strokes` stays beside them
  canvas.width = Math.max(1, Math.round(w * ratio));
  canvas.height = Math.max(1, Math.round(h * ratio));
  canvas.getContext('2d').setTransform(canvas.width / (w * unit[0]), 0, 0, canvas.height / (h * unit[1]), 0, 0);
  ink.clear();
  ink.fromData(drawn);
}
new ResizeObserver(fitCanvas).observe(paper);
new ResizeObserver(() => showTurnHint()).observe(paper.parentElement);
addEventListener('resize', fitCanvas); // a new pixel ratio (zoom) leaves the layout as it was

// Upright with a box much wider than the phone, the area is a strip: a line above it invites the
// signer to turn the phone. Only while they sign.
function showTurnHint() {
  const turn = $('turn');
  const pad = padById(state.padId);
  const box = boxOf(pad);
  let show = false;
  if (box && cover.hidden && !state.over && innerHeight > innerWidth) {
    const room = paper.parentElement.getBoundingClientRect();
    show = room.width / (box[2] / box[3]) < TURN_BELOW * room.height;
  }
  if (turn.hidden === show) turn.hidden = !show;
}

function clearDrawing() {
  closeAsk(); // nothing left to ask about
  ink.clear();
  strokes = [];
  caught = null; // what is still on its way from the server was drawn before the clearing
  rebuildWaiting = null;
  showArea();
}

// ---- the slot as the server kept it ----

function askCatchUp() {
  caught = { round: Number(state.round?.id), pad: state.padId, strokes: new Map(), points: 0 };
  if (!send('catchUp', { client_id: state.padId })) caught = null;
}

// Pieces of one stroke are placed by point index, as on the big screen: repeats change nothing.
function takeCaughtUp(d) {
  if (!caught || !d || typeof d !== 'object' || !Array.isArray(d.pieces)) return;
  if (Number(d.client_id) !== caught.pad || Number(d.round_id) !== caught.round) return;
  for (const data of d.pieces) {
    const piece = readPiece(data);
    if (!piece) continue;
    let s = caught.strokes.get(piece.key);
    if (!s) {
      if (caught.strokes.size >= MAX_CAUGHT_STROKES) continue;
      s = { color: piece.color, width: piece.width, size: piece.size, points: [] };
      caught.strokes.set(piece.key, s);
    }
    piece.points.forEach((p, j) => {
      const i = piece.from + j;
      if (s.points[i] || caught.points >= MAX_CAUGHT_POINTS) return;
      s.points[i] = p;
      caught.points += 1;
    });
  }
}

function endCatchUp(d) {
  if (!caught || !d || Number(d.client_id) !== caught.pad || Number(d.round_id) !== caught.round) return;
  rebuildWaiting = caught;
  caught = null;
  // signature_pad adds a moving pen's points to its last stroke: strokes are added after it ends.
  if (!ink._drawingStroke) rebuild();
}

// Draws the strokes the pad does not have (those of an earlier page of this slot) after its own,
// each entry of `strokes` beside its group of ink.toData(), as already sent.
function rebuild() {
  const got = rebuildWaiting;
  rebuildWaiting = null;
  if (!got || state.over || Number(state.round?.id) !== got.round || state.padId !== got.pad) return;
  const known = new Set(strokes.map((s) => s.key));
  const groups = [];
  const added = [];
  for (const [key, s] of got.strokes) {
    if (known.has(key)) continue;
    if (key.startsWith(`${pageId}.`)) pageId = newPageId(); // another page used this id: never mix
    // Up to the first gap only: a resend of the stroke then gives each point its own index again.
    // A page that declared another area (another layout without a box) is scaled to this one.
    const [kx, ky] = [area[0] / s.size[0], area[1] / s.size[1]];
    const points = [];
    while (s.points[points.length]) {
      const p = s.points[points.length];
      points.push({ ...p, x: p.x * kx, y: p.y * ky });
    }
    if (!points.length) continue;
    const k = Math.min(kx, ky);
    groups.push({
      penColor: s.color, minWidth: s.width[0] * k, maxWidth: s.width[1] * k, velocityFilterWeight: PEN.velocityFilterWeight,
      dotSize: PEN.dotSize, compositeOperation: 'source-over', points,
    });
    added.push({ key, sent: points.length, ended: true, endSent: true });
  }
  if (!groups.length) return;
  ink.fromData(groups, { clear: false });
  strokes.push(...added);
  rebuilt += added.length;
  showArea();
}

// Everything drawn goes out again from its first point (after a reconnection or when the big
// screen asks): the screen places points by index, so nothing doubles.
function resendDrawing() {
  for (const s of strokes) { s.sent = 0; s.endSent = false; }
}

// ---- sending, one message per frame ----

const sizeOf = (data) => byteLength(JSON.stringify(request(H5, 'write', { client_id: state.padId, data })));

function sendNextPiece() {
  if (!state.bound || state.over || !link?.ready) return;
  const groups = ink.toData();
  for (let n = 0; n < strokes.length; n++) {
    const s = strokes[n];
    const group = groups[n];
    if (!group || (s.sent >= group.points.length && (!s.ended || s.endSent))) continue;
    const stroke = {
      key: s.key, color: group.penColor, width: [group.minWidth, group.maxWidth],
      points: group.points, ended: s.ended,
    };
    const { data, next } = pieceOf(stroke, s.sent, area, sizeOf, MAX_REQUEST_BYTES);
    if (link.send(request(H5, 'write', { client_id: state.padId, data }))) {
      s.sent = next;
      if (data.e) s.endSent = true;
    }
    return;
  }
}

function frame() {
  sendNextPiece();
  // Hidden pages get no animation frames; a timer keeps a backlog moving there.
  if (document.hidden) setTimeout(frame, 16);
  else requestAnimationFrame(frame);
}

// ---- what the page shows ----

function padById(id) { return state.pads.find((p) => Number(p.id) === Number(id)); }

// The header as the signer reads it: the activity, then their name and what to do; the
// connection in plain words beside it.
function showState() {
  const pad = padById(state.padId);
  const showNet = state.setting?.netstatus_on !== '0';
  $('state').textContent = showNet ? LINK_TEXT[link?.state] || '' : '';
  $('state').dataset.link = link?.state || '';
  $('state').dataset.bound = state.bound ? '1' : '0';
  showButtons();
  $('who').textContent = state.activity || '签字板';
  const showName = state.setting?.client_name_on !== '0';
  const slot = $('slot');
  slot.textContent = pad ? [showName ? pad.client_name : '', state.over ? '已签署' : '请在下方签名'].filter(Boolean).join(' · ') : '';
  slot.hidden = !pad;
  showArea();
}

function showCover(...content) {
  choosing = null; // whatever replaces the chooser wins over a late answer
  cover.className = 'cover';
  cover.replaceChildren(...content);
  cover.hidden = content.length === 0;
  showTurnHint();
}

// The signer has no slot in this round: nothing to choose, the pad waits and comes back by itself
// when a round has their slot again. It asks for the round now and then, as a pad outside any
// slot's room hears no round change.
function waitForSlot(last) {
  state.waiting = last;
  if (!cover.querySelector('.resting')) {
    showCover(el('div', { class: 'resting', role: 'status' },
      el('h2', {}, '本轮无需您签名，请稍候'), el('p', { class: 'hint' }, '轮到您签名时，签名区会自动出现。')));
  }
  clearTimeout(iniTimer);
  iniTimer = setTimeout(() => send('ini'), RETRY_INI_MS);
}

// Over the signature, which stays in sight: the pen is off and the cover takes the touches.
function showFinished() {
  showCover(el('div', { class: 'banner', role: 'status' }, el('h2', {}, '本轮已签署'), el('p', {}, '本轮签名已完成，谢谢！')));
  cover.classList.add('finished');
}

// A finished round keeps its signatures: no more ink, no clearing, until it is started again.
// Only on a change: turning the pen on again would end a stroke being drawn.
function setFinished(over) {
  if (over !== state.over) {
    state.over = over;
    if (over) {
      closeAsk();
      ink.off();
      rebuildWaiting = null;
      caught = null;
    } else {
      ink.on();
    }
  }
  applySetting();
}

// The slots are offered once the server says which ones a pad already holds: taking one of
// those over is a choice the signer makes knowingly.
function showChooser(reason = '') {
  checking = null; // the signer chooses now: a slot asked about before is not bound behind their back
  if (!state.pads.length) return showCover(el('p', {}, '本轮还没有签名位，请稍候。'));
  const ids = state.pads.slice(0, 256).map((p) => Number(p.id));
  // Under lockdown a pad not bound yet proves itself by the token of any slot it was given.
  if (!send('slots', withToken(ids.find(tokenFor), { client_ids: ids }))) return renderChooser(reason, null);
  showCover(el('p', {}, '正在查询签名位…'));
  choosing = { reason };
}

// `held`: pad id -> holders, or null when unknown (then every slot is offered plainly).
function renderChooser(reason, held) {
  showCover(
    el('h2', {}, reason || '请选择您的签名位'),
    el('div', { class: 'choices' }, state.pads.map((p) => {
      const taken = (held?.get(Number(p.id)) || 0) > 0;
      const name = p.client_name || `签名位 ${p.id}`;
      return el('button', { class: taken ? 'held' : '', 'data-pad': p.id, onclick: () => choose(p.id, taken) },
        taken ? `${name}（已有签字板）` : name);
    })),
  );
}

// Binds the slot; one another pad holds only once the signer confirms. False when declined.
function choose(id, taken) {
  if (taken) {
    if (!confirm(TAKE_OVER_QUESTION)) return false;
    // The pad holding it hears first and lets it go; this pad then binds it as usual.
    if (!send('slots', withToken(id, { client_ids: [Number(id)], take: Number(id) }))) return false;
  }
  bind(id);
  return true;
}

// A slot this tab did not hold yet (its link just opened, or the round moved on) is asked about
// first, so that a second phone never pushes the first out unasked.
function claim(id) {
  if (sessionStorage.getItem(HELD_STORE) === String(id)) return bind(id);
  if (!send('slots', withToken(id, { client_ids: [Number(id)] }))) return bind(id);
  state.padId = Number(id); // the slot this pad goes for, though not bound yet
  checking = { id: state.padId, round: Number(state.round?.id) };
}

// Declined: the other phone keeps the slot; this one forgets it, as a replaced pad does.
function leaveHeldSlot() {
  forgetSlot();
  showChooser('该签名位已有签字板。请选择您的签名位');
}

function takeSlots(d) {
  const fresh = d && Array.isArray(d.slots) && Number(d.round_id) === Number(state.round?.id);
  const held = fresh ? new Map(d.slots.filter((s) => s && typeof s === 'object').map((s) => [Number(s.client_id), Number(s.holders) || 0])) : null;
  if (checking) {
    const { id, round } = checking;
    checking = null;
    if (round !== Number(state.round?.id) || id !== state.padId || state.bound) return; // overtaken
    // Unknown holders (a refusal): bind as before; the server then says what is wrong.
    if (!choose(id, (held?.get(id) || 0) > 0)) leaveHeldSlot();
    return;
  }
  if (!choosing) return; // a take-over's answer, or a chooser no longer in sight
  renderChooser(choosing.reason, held);
}

function showReplaced() {
  showCover(el('h2', {}, '该签名位已由另一台签字板接管'),
    el('button', { onclick: () => { state.replaced = false; showChooser(); } }, '重新选择签名位'));
}

// Another pad took the slot over: this one stops, forgets the slot (a reload or a reconnection
// must not take it back) and leaves its room through ini. No unbind: the slot's binding is the
// new pad's now.
function takeReplaced(d) {
  if (!d || Number(d.client_id) !== state.padId || !state.padId || Number(d.round_id) !== Number(state.round?.id)) return;
  forgetSlot();
  state.resetPending = null;
  state.replaced = true;
  clearDrawing();
  showReplaced();
  send('ini');
}

// A button as the pad setting has it: its colour (any CSS colour; another value leaves the
// default) and its border ("0": none).
function styleButton(node, name, s) {
  const colour = String(s[`${name}_color`] || '');
  const valid = colour && CSS.supports('color', colour);
  node.style.color = valid ? colour : '';
  node.style.borderColor = valid ? colour : '';
  node.style.borderStyle = s[`${name}_border_on`] === '0' ? 'none' : '';
}

// Clearing and leaving only mean something once the pad has a slot (it keeps it while the link
// is down, and a clear then waits for the link).
function showButtons() {
  const s = state.setting || {};
  const slot = Boolean(state.padId) && !state.waiting;
  $('clear').hidden = !slot || s.clearbutton_on === '0' || state.over;
  $('clear').disabled = state.over;
  $('leave').hidden = !slot || s.backbutton_on === '0';
  $('refresh').hidden = s.refreshbutton_on !== '1'; // only when switched on, as the console shows it
}

function applySetting() {
  const s = state.setting || {};
  showButtons();
  styleButton($('clear'), 'clearbutton', s);
  styleButton($('leave'), 'backbutton', s);
  styleButton($('refresh'), 'refreshbutton', s);
  const bg = uploadUrl(s.bg_img); // a path that is not an uploaded file leaves the area plain
  paper.style.backgroundImage = bg ? `url("${bg}")` : ''; // an href: quotes are escaped
}

// ---- the protocol ----

// The token this pad shows for a slot: its link's, or the one it followed its signer with.
const tokenFor = (id) => rememberedToken(Number(id));
const withToken = (id, members) => {
  const token = tokenFor(id);
  return token ? { ...members, token } : members;
};

// The slot is no longer this pad's: neither a reload nor a reconnection takes it back.
function forgetSlot() {
  state.bound = false;
  state.padId = 0;
  state.waiting = null;
  sessionStorage.removeItem(HELD_STORE);
  const url = new URL(location.href);
  url.searchParams.delete('client');
  history.replaceState(null, '', url);
}

function send(type, members) {
  try {
    return link?.send(request(H5, type, members));
  } catch (e) {
    notice(e.message, 'error');
    return false;
  }
}

function start() {
  clearTimeout(iniTimer);
  checking = null; // the answer is not coming on this link: the round's reply asks again
  send('getActive');
  send('ini');
}

function bind(id) {
  choosing = null;
  state.replaced = false;
  state.waiting = null;
  state.padId = Number(id);
  const url = new URL(location.href);
  url.searchParams.set('client', String(state.padId));
  url.hash = '';
  history.replaceState(null, '', url);
  const pad = padById(id);
  ink.penColor = pad?.pen_color || '#000';
  send('bindClient', withToken(id, { client_id: state.padId }));
}

function sendDelay() {
  if (!state.bound || !state.round) return;
  send('delay', { acid: state.round.acid, round_id: state.round.id, client_id: state.padId, delay: String(state.rtt) });
}

// A round from the pad's own ini, or a new current round pushed by the big screen.
function takeRound(res, pushed) {
  if (!res || !res.round) return;
  clearTimeout(iniTimer);
  const previous = state.round;
  // The slot the signer signed in last: the one held, or the one a waiting pad remembers; a pad
  // opened with a slot of another round knows its id only.
  const held = padById(state.padId);
  const last = held ? { pad: held, index: state.pads.indexOf(held) }
    : state.waiting || (state.padId ? { pad: { id: state.padId }, index: -1 } : null);
  state.round = res.round;
  state.pads = Array.isArray(res.client) ? res.client : [];
  if (!pushed) state.setting = res.client_setting;
  applySetting();
  const sameRound = previous && Number(previous.id) === Number(state.round.id);
  const over = Number(state.round.status) === 2;
  if (sameRound && state.bound) {
    if (over !== state.over) {
      setFinished(over);
      if (over) showFinished();
    }
    return showState();
  }
  if (!sameRound) {
    clearDrawing();
    state.replaced = false; // a new round: the slot taken over is history
  }
  setFinished(over);
  // In a round without its slot the pad takes the slot that follows the one its signer signed in
  // last, or the one in the same place.
  let next = padById(state.padId);
  if (!next && last) {
    const follower = state.pads.find((p) => Number(p.follow_client_id) === Number(last.pad.id));
    next = follower || state.pads[last.index];
    // Following its signer, the pad goes on showing the token it was given: the server accepts
    // it along the chain of follows and for the slot in the same place.
    if (next && !tokenFor(next.id)) rememberToken(Number(next.id), tokenFor(last.pad.id));
  }
  state.bound = false;
  if (next) {
    if (!sameRound || state.waiting) showCover(el('p', {}, '正在准备签名区…'));
    state.waiting = null;
    claim(next.id);
  } else if (state.replaced) {
    showReplaced();
  } else if (last) {
    waitForSlot(last); // never offered the other signers' slots
  } else {
    showChooser();
  }
  showState();
}

function onPadReply(type, env) {
  if (env.code !== 0) {
    const badToken = env.msg === BAD_TOKEN;
    if (type === 'bindClient' && badToken) {
      // Under lockdown: not bound, and the signer is told what to do rather than given a pen.
      showCover(el('h2', {}, '无法使用此签名位'), el('p', { class: 'refused' }, BAD_TOKEN_TEXT));
      return showState();
    }
    // A list or take-over refused for its token: the binding that follows says it in plain words.
    if (!(type === 'slots' && badToken)) notice(failureText(env), 'error');
    if (type === 'catchUp') caught = null; // no end follows a refusal
    if (type === 'slots') takeSlots(null); // the slots are still offered, unmarked
    if (type === 'ini') {
      showCover(el('p', {}, failureText(env)), el('p', { class: 'hint' }, '等待大屏开始签约，稍后自动重试…'));
      iniTimer = setTimeout(start, RETRY_INI_MS);
    } else if ((type === 'write' || type === 'reset') && state.bound) {
      state.bound = false; // the current round is gone: ask again, once
      start();
    }
    return;
  }
  if (type === 'getActive') {
    state.activity = env.data?.active_name || '';
    if (!env.data) showCover(el('p', {}, '还没有进行中的活动，请等待大屏打开活动。'));
  } else if (type === 'ini') {
    takeRound(env.data, false);
  } else if (type === 'bindClient') {
    state.bound = true;
    sessionStorage.setItem(HELD_STORE, String(state.padId));
    const pending = state.resetPending;
    state.resetPending = null;
    // Cleared while the link was down: the screens and the server's record forget it first.
    if (pending && pending.pad === state.padId && pending.round === Number(state.round?.id)) send('reset', { client_id: state.padId });
    if (state.over) {
      showFinished();
    } else {
      showCover();
      askCatchUp();
    }
    resendDrawing();
    sendDelay();
  } else if (type === 'catchUp') {
    takeCaughtUp(env.data);
  } else if (type === 'catchUpEnd') {
    endCatchUp(env.data);
  } else if (type === 'slots') {
    takeSlots(env.data);
  } else if (type === 'replaced') {
    takeReplaced(env.data);
  } else if (type === 'unbind') {
    // Forget the slot, or the next notice to its room would bind it again.
    forgetSlot();
    showChooser();
  }
  showState();
}

function onScreenPush(type, env) {
  if (env.code !== 0) return;
  switch (type) {
    case 'ini':
    case 'nextRound':
      if (env.data && env.data.round) takeRound(env.data, true);
      break;
    case 'over':
      if (state.round) state.round.status = 2;
      if (!padById(state.padId)) break; // a pad without a slot here keeps what it shows
      setFinished(true);
      showFinished();
      break;
    case 'resetRound':
      if (state.round) state.round.status = 0;
      if (!padById(state.padId)) break;
      clearDrawing();
      setFinished(false);
      showCover();
      notice('大屏重新开始了本轮，请重新签名。');
      break;
    case 'clearSign':
      clearDrawing();
      notice('大屏清除了签名，请重新签名。');
      break;
    case 'reConnect':
      resendDrawing();
      break;
    case 'showSpare':
      if (env.data?.client && Number(env.data.client.id) === state.padId && env.data.client_spare_img) {
        const src = uploadUrl(env.data.client_spare_img);
        showCover(src ? el('img', { class: 'spare', src, alt: '备用签名' }) : el('p', { class: 'invalid' }, '备用签名的图片无法显示'),
          el('button', { onclick: () => showCover() }, '关闭'));
      }
      break;
    default:
  }
  showState();
}

function onMessage(env) {
  const route = env.route || {};
  if (route.class === H5) onPadReply(route.type, env);
  else if (route.class === 'ContractPc') onScreenPush(route.type, env);
  else if (env.code !== 0) notice(failureText(env), 'error');
}

// The key form, at once and in sight; the pad connects with the key given.
async function askForKey(reason) {
  if (keyForm) return; // already in sight: what is being typed stays
  const asking = new AbortController();
  keyForm = asking;
  const key = await askKey(cover, { title: reason, signal: asking.signal });
  if (key === null) return; // another key came meanwhile
  keyForm = null;
  connect(key);
}

function closeKeyForm() {
  keyForm?.abort();
  keyForm = null;
}

function connect(key) {
  link?.close();
  linkKey = key;
  state.bound = false; // a new link binds its slot again
  link = new Link({
    key,
    onMessage,
    onOpen: start,
    onRtt: (ms) => { state.rtt = ms; sendDelay(); },
    onState: (s) => {
      if (s !== 'open') state.bound = false;
      showState();
      if (s === 'needKey' || s === 'badKey') {
        // A key the server refused is forgotten, or the pad would be stuck with it at every visit.
        forgetKey(key);
        notice(''); // not a lost connection: the form says what is missing
        askForKey(STATE_TEXT[s]);
      } else if (s === 'retry') {
        notice('连接已断开，正在重连。可以继续签名，连上后会自动补发。', 'error');
      } else if (s === 'open') {
        closeKeyForm(); // a server that does not encrypt needs no key
        notice('');
      }
    },
  });
  showState();
}

// 清除重写 wipes the signature here and on the big screen: asked once when there is ink to lose.
function clearSignature() {
  if (state.over) return;
  clearDrawing();
  if (!(state.bound && send('reset', { client_id: state.padId }))) {
    state.resetPending = state.padId ? { round: Number(state.round?.id), pad: state.padId } : null;
  }
}

function closeAsk() {
  asking = null;
  $('ask').hidden = true;
}

$('clear').addEventListener('click', () => {
  if (state.over) return;
  if (!strokes.length) return clearSignature();
  asking = { round: Number(state.round?.id), pad: state.padId };
  $('ask').hidden = false;
  $('ask-no').focus();
});
$('ask-yes').addEventListener('click', () => {
  const about = asking;
  closeAsk();
  // The round or the slot moved on meanwhile: that signature is no longer this pad's to wipe.
  if (about && about.round === Number(state.round?.id) && about.pad === state.padId) clearSignature();
});
$('ask-no').addEventListener('click', closeAsk);
$('ask').addEventListener('click', (e) => { if (e.target === e.currentTarget) closeAsk(); });
addEventListener('keydown', (e) => { if (e.key === 'Escape' && asking) closeAsk(); });
$('refresh').addEventListener('click', () => location.reload());
$('leave').addEventListener('click', () => {
  if (!state.bound) return showChooser();
  send('delay', { acid: state.round.acid, round_id: state.round.id, client_id: state.padId, delay: '-1' });
  send('unbind', { client_id: state.padId });
  send('ini'); // leaves the slot's room: the slot then counts as free
  clearDrawing();
});

// Read by the browser tests and handy in the console: what was drawn and what is still unsent.
window.padDiagnostics = () => ({
  strokes: strokes.length,
  points: ink.toData().reduce((n, g) => n + g.points.length, 0),
  unsent: strokes.filter((s, n) => s.sent < (ink.toData()[n]?.points.length || 0) || (s.ended && !s.endSent)).length,
  drops: link?.drops || 0,
  groups: strokes.map((s, n) => [s.key, ink.toData()[n]?.points.length || 0]), // [key, points] per stroke
  rebuilt, // strokes taken back from the server's record
  pageId,
  finished: state.over,
  area, // [width, height] of the drawing area in CSS pixels
  pen: [ink.minWidth, ink.maxWidth], // the widths of the last stroke begun
});

fitCanvas();
frame();
watchAddressKey((key) => {
  // The same key: a slot's link scanned again may bring the token its binding lacked.
  if (key === linkKey && link?.ready) {
    if (!state.bound) start();
    return;
  }
  closeKeyForm();
  connect(key);
});
const firstKey = storedKey();
// Without a key the form is there at once; the pad still tries, for a server that does not encrypt.
if (!firstKey) askForKey(STATE_TEXT.needKey);
connect(firstKey);
