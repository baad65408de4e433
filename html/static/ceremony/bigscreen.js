// The big screen: opens a round of an activity, draws every pad's strokes live inside the pad's
// box over the round's background, and gives the operator the ceremony's controls.
import { KeyMismatchError, call, hasKey, setKey, upload } from '../shared/api.js';
import { el } from '../shared/el.js';
import { forgetKey, storedKey, watchAddressKey } from '../shared/key.js';
import { askKey } from '../shared/key_form.js';
import { uploadUrl } from '../shared/upload_url.js';
import { Fireworks } from './fireworks.js';
import { readPiece } from './ink.js';
import { Link, STATE_TEXT, request } from './link.js';
import { failureText, noticeLine, params } from './page.js';
import { Replay } from './replay.js';
import { Sheet, drawPending, nextFrame, work } from './sheet.js';

const PC = 'ContractPc';
const DEFAULT_STAGE = [1920, 1080];
const MAX_STAGE = 4096; // pixels on the longer side; a bigger background is scaled down
const HEARD_WITHIN_MS = 25000; // a bound pad reports its delay every 10 s
const PAPER = '#fbf7ef';
const INK_STATE_EVERY_MS = 2000; // the overview's 笔迹 and 绑定 columns, while the overview is open
// What one slot may have recorded during a catch-up, to draw it again: as much as a sheet keeps.
const RECORD_POINTS = 200000;
const RECORD_PIECES = 20000;

const $ = (id) => document.getElementById(id);
const stage = $('stage');
const canvas = $('ink');
const g = canvas.getContext('2d');
const fireworks = new Fireworks($('fx'));
const notice = noticeLine($('notice'));

const state = {
  acid: params.get('acid') || '',
  activityName: '',
  round: null,
  last: '',
  next: '',
  pads: [],
  background: null, // the loaded background Image
  size: DEFAULT_STAGE,
  fireworks: { show_on: 0, speed: 30, loop_num: 2 },
  joinedOnce: false, // this connection has opened its round (then it tells the pads to resend)
  busy: false,
  // The catch-up asked for and not yet ended: {round, pending (requests), record: pad id ->
  // {pieces, keys, points, overflow}}, every piece received meanwhile, caught up or live.
  catching: null,
  catchUps: { asked: 0, ended: 0, last: null }, // for the diagnostics
};
const sheets = new Map(); // pad id -> Sheet
let link = null;
let screenKey = ''; // the key the screen uses, for the link and the management calls
let keyForm = null; // aborts the key form on show
// The replay of a finished round: {round, replay (null while its timeline is read), sheets it
// draws on}. Their stored pictures are put aside meanwhile, and kept there after a replay that
// ran to its end (its drawing stays): a replay stopped early shows them again.
let replaying = null;
const storedAside = new WeakMap(); // sheet -> its stored Image
const replays = { ended: 0, stopped: 0, last: null }; // for the diagnostics

// ---- the stage ----

// Each pad's box in stage pixels; pads without a box share the lower part of the stage.
function boxOf(pad) {
  const w = Number(pad.pc_pen_width);
  const h = Number(pad.pc_pen_height);
  if (w > 0 && h > 0) return [Number(pad.pc_pen_left) || 0, Number(pad.pc_pen_top) || 0, w, h];
  const free = state.pads.filter((p) => !(Number(p.pc_pen_width) > 0 && Number(p.pc_pen_height) > 0));
  const n = free.indexOf(pad);
  const [W, H] = state.size;
  const each = (W * 0.8) / Math.max(free.length, 1);
  return [W * 0.1 + n * each + each * 0.05, H * 0.62, each * 0.9, H * 0.3];
}

// An image of the box's shape, to a pixel of rounding.
function boxShaped(img, box) {
  const [w, h] = [img.naturalWidth, img.naturalHeight];
  return Math.abs((w / h) / (box[2] / box[3]) - 1) <= 1 / Math.min(w, h) + 0.001;
}

function setStageSize(width, height) {
  const shrink = Math.min(1, MAX_STAGE / Math.max(width, height));
  state.size = [Math.round(width * shrink), Math.round(height * shrink)];
  canvas.width = $('fx').width = state.size[0];
  canvas.height = $('fx').height = state.size[1];
  fitStage();
}

// The stage keeps its proportions in the window above the controls; everything on it is placed
// in percent.
function fitStage() {
  const [W, H] = state.size;
  const bar = document.body.classList.contains('clean') ? 0 : $('controls').offsetHeight;
  const scale = Math.min(innerWidth / W, (innerHeight - bar) / H);
  document.body.style.setProperty('--bar', `${bar}px`);
  stage.style.width = `${W * scale}px`;
  stage.style.height = `${H * scale}px`;
  placeBoxes();
  requestPaint();
}
addEventListener('resize', fitStage);

let paintPending = false;
let wakeTimer = 0;
function requestPaint() {
  if (paintPending) return;
  paintPending = true;
  const run = () => { paintPending = false; paint(); };
  if (document.hidden) setTimeout(run, 16);
  else requestAnimationFrame(run);
}

function paint() {
  // The slots' ink first, a frame's budget of it; what is left goes on in the next frames.
  const all = [...sheets.values()];
  if (drawPending(all)) requestPaint();
  const now = performance.now();
  const wake = Math.min(...all.map((s) => s.wakeIn(now)));
  clearTimeout(wakeTimer);
  if (wake < Infinity) wakeTimer = setTimeout(requestPaint, wake + 1); // a pad area waiting its turn
  const [W, H] = state.size;
  g.clearRect(0, 0, W, H);
  if (state.background) {
    g.drawImage(state.background, 0, 0, W, H);
  } else {
    g.fillStyle = PAPER;
    g.fillRect(0, 0, W, H);
  }
  for (const pad of state.pads) {
    const sheet = sheets.get(Number(pad.id));
    if (!sheet) continue;
    const box = boxOf(pad);
    g.save();
    try {
      g.beginPath();
      g.rect(...box);
      g.clip();
      if (sheet.spare) {
        const s = sheet.spare;
        const fit = Math.min(box[2] / s.naturalWidth, box[3] / s.naturalHeight);
        g.drawImage(s, box[0] + (box[2] - s.naturalWidth * fit) / 2, box[1] + (box[3] - s.naturalHeight * fit) / 2,
          s.naturalWidth * fit, s.naturalHeight * fit);
      } else if (sheet.stored) {
        // The stored signature is the box as it was shown; one stored before signatures were
        // kept at the box's size is the pad's area drawn whole, placed as its ink was.
        const s = sheet.stored;
        const at = boxShaped(s, box) ? { x: box[0], y: box[1], w: box[2], h: box[3] } : sheet.placement(box, [s.naturalWidth, s.naturalHeight]);
        g.drawImage(s, at.x, at.y, at.w, at.h);
      } else {
        const shown = sheet.shown();
        const at = sheet.placement(box);
        if (shown) g.drawImage(shown.canvas, 0, 0, shown.w, shown.h, at.x, at.y, at.w, at.h);
      }
    } catch (e) {
      notice(`签名位「${pad.client_name}」无法显示：${e.message}`, 'error'); // the others still draw
    } finally {
      g.restore();
    }
  }
}

// Slot outlines and names, shown with the operator's overview only.
function placeBoxes() {
  const [W, H] = state.size;
  $('boxes').replaceChildren(...state.pads.map((pad) => {
    const [l, t, w, h] = boxOf(pad);
    return el('div', {
      class: 'slot',
      'data-pad': pad.id,
      style: `left:${(l / W) * 100}%;top:${(t / H) * 100}%;width:${(w / W) * 100}%;height:${(h / H) * 100}%`,
    }, el('span', {}, pad.client_name || `签名位 ${pad.id}`));
  }));
}

function loadBackground(path) {
  state.background = null;
  if (!path) return setStageSize(...DEFAULT_STAGE);
  const src = uploadUrl(path);
  if (!src) {
    notice(`背景图片地址无效：${path}`, 'error');
    return setStageSize(...DEFAULT_STAGE);
  }
  const img = new Image();
  img.onload = () => {
    if (state.round?.bg_img !== path) return;
    state.background = img;
    setStageSize(img.naturalWidth, img.naturalHeight);
  };
  img.onerror = () => notice(`背景图片无法加载：${path}`, 'error');
  img.src = src;
  setStageSize(...DEFAULT_STAGE);
}

// ---- the round ----

function takeRound(res) {
  if (!res || !res.round) return;
  const sameRound = state.round && Number(state.round.id) === Number(res.round.id);
  const previousBackground = state.round?.bg_img;
  state.round = res.round;
  state.last = res.last || '';
  state.next = res.next || '';
  state.pads = Array.isArray(res.client) ? res.client : [];
  const kept = sameRound ? new Map(sheets) : new Map();
  if (!sameRound) state.catching = null;
  sheets.clear();
  for (const pad of state.pads) {
    const id = Number(pad.id);
    const sheet = kept.get(id) || new Sheet(pad);
    sheet.pad = pad;
    sheets.set(id, sheet);
  }
  if (!sameRound || previousBackground !== state.round.bg_img) loadBackground(state.round.bg_img);
  placeBoxes();
  showRound();
  renderPanel();
  requestPaint();
}

// Runs after every message: the page is only touched where something changed, so that a flood
// of messages costs no layout.
function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function setTitle(node, text) {
  if (node.title !== text) node.title = text;
}

const finished = () => Number(state.round?.status) === 2;
const padName = (pad) => pad.client_name || `签名位 ${pad.id}`;
// Heard from lately (a bound pad reports its delay every 10 s).
const isBound = (sheet, now) => Boolean(sheet?.lastHeard && now - sheet.lastHeard < HEARD_WITHIN_MS);
// In the overview, bound is what the server says: a pad holds the slot's room, whether or not
// it has spoken lately. Unknown until the first answer.
const holdsSlot = (sheet) => (sheet?.holders === undefined ? undefined : sheet.holders > 0);

// The controls act through the link on the round shown: without both they could only fail.
const CONTROLS = ['prev', 'next', 'reset', 'clearAll', 'fireworks', 'over', 'save'];
// Those that would change a finished round's signatures; 重签本轮 stays, as the way to sign again.
const FINAL = ['clearAll', 'over'];
const FINISHED_TEXT = '本轮已完成签约';
const FINISHED_NOTE = '本轮已完成签约，如需重新签署请点“重签本轮”';

function showRound() {
  const r = state.round;
  setText($('title'), [state.activityName, r ? r.round_name : ''].filter(Boolean).join(' · '));
  const live = link?.state === 'open' && Boolean(r);
  for (const id of CONTROLS) $(id).disabled = !live;
  if (!state.last) $('prev').disabled = true;
  if (!state.next) $('next').disabled = true;
  // A round at an end says so: a greyed button alone reads as a fault.
  const first = Boolean(r) && !state.last;
  const last = Boolean(r) && !state.next;
  setTitle($('prev'), first ? '已是第一轮' : '');
  setTitle($('next'), last ? '已是最后一轮' : '');
  const edge = first && last ? '只有这一轮' : (first && '已是第一轮') || (last && '已是最后一轮') || '';
  setText($('edge'), edge);
  if ($('edge').hidden !== !edge) $('edge').hidden = !edge;
  if (state.busy) $('over').disabled = true;
  // A finished round's signatures are final: what would change them waits, saying why.
  const done = finished();
  for (const id of FINAL) {
    if (done) $(id).disabled = true;
    setTitle($(id), done ? FINISHED_TEXT : '');
  }
  setText($('finished'), done ? FINISHED_NOTE : '');
  if ($('finished').hidden !== !done) $('finished').hidden = !done;
  // A replay reads the round through the management API and draws on this screen only.
  const reading = replaying?.replay === null;
  $('replay').disabled = reading || (!replaying && !(finished() && hasKey() && !state.busy));
  setText($('replay'), (reading && '正在读取…') || (replaying ? '停止回放' : '回放'));
  setText($('status'), STATE_TEXT[link?.state] || '');
  if ($('status').dataset.link !== (link?.state || '')) $('status').dataset.link = link?.state || '';
}

// ---- messages ----

function onPadMessage(type, env) {
  if (env.code !== 0) return notice(failureText(env), 'error');
  const d = env.data || {};
  const sheet = sheets.get(Number(d.client_id));
  if (!sheet || (state.round && Number(d.round_id) !== Number(state.round.id))) return;
  const now = performance.now();
  sheet.lastHeard = now;
  if ((type === 'write' || type === 'reset') && finished()) {
    sheet.ignored += 1; // the signatures of a finished round are final
    return;
  }
  if (type === 'write') {
    const piece = readPiece(d.data);
    if (!piece) {
      sheet.dropped += 1;
      return;
    }
    record(sheet, piece);
    if (sheet.take(piece, boxOf(sheet.pad), now)) requestPaint();
  } else if (type === 'reset') {
    sheet.clear();
    state.catching?.record.delete(Number(sheet.pad.id));
    requestPaint();
  } else if (type === 'delay') {
    sheet.delay = String(d.delay);
    if (sheet.delay === '-1') sheet.lastHeard = 0; // the pad left its slot
  }
}

function onScreenMessage(type, env) {
  if (type === 'ini' || type === 'nextRound') {
    if (env.code !== 0) {
      $('cover').hidden = false;
      $('cover').replaceChildren(el('h2', {}, failureText(env)));
      return;
    }
    $('cover').hidden = true;
    if (!env.data?.round) return;
    stopReplay(); // whatever the round, the screen shows it as it is
    const before = state.round ? Number(state.round.id) : null;
    const wasFinished = finished();
    takeRound(env.data);
    const first = !state.joinedOnce;
    // Another screen's ini reaches this one too: the ink is only asked for again when this
    // connection is new or shows another round, or the round was finished meanwhile.
    if (first || before !== Number(state.round.id) || wasFinished !== finished()) openRoundInk(env.data.client);
    if (first) {
      state.joinedOnce = true;
      // Back after a reload or a lost connection: the pads send their drawings again.
      link.send(request(PC, 'reConnect', { acid: state.acid, round_id: state.round.id }));
    }
    return;
  }
  if (env.code !== 0) {
    if (type === 'catchUp') state.catching = null; // no end follows a refusal
    return notice(failureText(env), 'error');
  }
  const d = env.data;
  switch (type) {
    case 'catchUp':
      takeCaughtUp(d);
      break;
    case 'catchUpEnd':
      endCatchUp(d, env.count);
      break;
    case 'inkState':
      takeInkState(d);
      break;
    case 'clearSign':
      if (d && typeof d === 'object') {
        stopReplay();
        // An empty id wipes every slot; an id of a pad not on this screen wipes nothing.
        const wiped = d.client_id === '' ? [...sheets.values()] : [sheets.get(Number(d.client_id))];
        for (const sheet of wiped) {
          sheet?.clear();
          if (sheet) state.catching?.record.delete(Number(sheet.pad.id));
        }
        requestPaint();
      } else {
        notice('签名已清除');
      }
      break;
    case 'resetRound':
      stopReplay();
      for (const sheet of sheets.values()) sheet.clear();
      state.catching?.record.clear();
      if (state.round) state.round.status = 0;
      notice('本轮已重新开始');
      requestPaint();
      break;
    case 'over':
      if (state.round) {
        state.round.status = 2;
        state.catching = null;
        showStoredAfterOver(state.round.id);
      }
      notice('签约完成，签名和合同图片已保存', 'ok');
      break;
    case 'save':
      notice('已保存', 'ok');
      break;
    case 'showSpare':
      if (d && d.client) showSpare(d);
      break;
    case 'showFireworks':
      playFireworks();
      break;
    default:
  }
  showRound();
}

// ---- the round's ink kept by the server ----

// A finished round shows each pad's stored signature; an unfinished one asks the server for
// every stroke it kept of the round, which a reloaded screen has not got at all and a
// reconnected one may have missed.
function openRoundInk(pads) {
  if (finished()) showStored(Array.isArray(pads) ? pads : [], state.round.id);
  else askCatchUp();
}

function askCatchUp() {
  const round = Number(state.round.id);
  if (state.catching?.round === round) state.catching.pending += 1;
  else state.catching = { round, pending: 1, record: new Map() };
  if (send('catchUp', { round_id: round })) state.catchUps.asked += 1;
  else state.catching = null;
}

// Keeps what a slot received during the catch-up, to draw it again should the screen show
// strokes the server no longer has.
function record(sheet, piece) {
  const c = state.catching;
  if (!c) return;
  const id = Number(sheet.pad.id);
  let r = c.record.get(id);
  if (!r) c.record.set(id, r = { pieces: [], keys: new Set(), points: 0, overflow: false });
  if (r.overflow) return;
  r.points += piece.points.length;
  if (r.points > RECORD_POINTS || r.pieces.length >= RECORD_PIECES) {
    r.overflow = true; // too much to draw again: this slot keeps what it shows
    r.pieces = [];
    return;
  }
  r.pieces.push(piece);
  r.keys.add(piece.key);
}

function takeCaughtUp(d) {
  if (!d || typeof d !== 'object' || !Array.isArray(d.pieces) || !state.round || finished()) return;
  if (Number(d.round_id) !== Number(state.round.id)) return;
  const sheet = sheets.get(Number(d.client_id));
  if (!sheet) return;
  const box = boxOf(sheet.pad);
  const now = performance.now();
  let fresh = false;
  for (const data of d.pieces) {
    const piece = readPiece(data); // what a pad sent, kept: as untrusted as a live piece
    if (!piece) {
      sheet.dropped += 1;
      continue;
    }
    sheet.caughtUp += 1;
    record(sheet, piece);
    if (sheet.take(piece, box, now, true)) fresh = true;
  }
  if (fresh) requestPaint();
}

// A slot cleared while this screen's link was down still shows strokes here that are neither in
// the server's record nor came live since the request: it is drawn again from what came.
function endCatchUp(d, count) {
  const c = state.catching;
  if (!c || !d || typeof d !== 'object' || Number(d.round_id) !== c.round) return;
  c.pending -= 1;
  if (c.pending > 0) return;
  state.catching = null;
  const full = new Set((Array.isArray(d.full) ? d.full : []).map(Number));
  const redrawn = [];
  for (const [id, sheet] of sheets) {
    const r = c.record.get(id);
    if (full.has(id) || r?.overflow || !sheet.hasInk) continue; // the server has not kept it all
    if (![...sheet.strokes.keys()].some((key) => !r?.keys.has(key))) continue;
    sheet.clear();
    const box = boxOf(sheet.pad);
    const now = performance.now();
    for (const piece of r?.pieces || []) sheet.take(piece, box, now, true);
    redrawn.push(id);
  }
  state.catchUps.ended += 1;
  state.catchUps.last = { round: c.round, count: Number(count) || 0, full: [...full], redrawn };
  requestPaint();
}

// The stored signature of each pad given (records with sign_img), once loaded, instead of its ink.
function showStored(pads, roundIdOf) {
  const same = () => Number(state.round?.id) === Number(roundIdOf) && finished();
  for (const pad of pads) {
    if (!pad || typeof pad !== 'object' || !pad.sign_img) continue;
    const sheet = sheets.get(Number(pad.id));
    if (!sheet) continue;
    const name = padName(sheet.pad);
    const src = uploadUrl(pad.sign_img);
    if (!src) {
      notice(`签名位「${name}」的签名图片地址无效`, 'error');
      continue;
    }
    const img = new Image();
    img.onload = () => {
      if (!same() || sheets.get(Number(pad.id)) !== sheet) return;
      if (replaying?.sheets.has(sheet)) storedAside.set(sheet, img); // shown if it is stopped
      else sheet.stored = img;
      requestPaint();
    };
    img.onerror = () => notice(`签名位「${name}」保存的签名图片无法加载`, 'error');
    img.src = src;
  }
}

// After 完成签约 the stored images are what the round keeps: shown as soon as they can be read.
async function showStoredAfterOver(roundIdOf) {
  if (!hasKey()) return;
  try {
    const res = await call('contractClient/getList', { acid: String(state.acid), round_id: String(roundIdOf), page: '1', limit: '200' });
    showStored(Array.isArray(res.data) ? res.data : [], roundIdOf);
  } catch (e) {
    notice(`无法读取保存的签名图片，仍显示现场笔迹：${e.message}`, 'error');
  }
}

// The overview's 笔迹 column: how much of each slot the server keeps.
function takeInkState(d) {
  if (!d || typeof d !== 'object' || !Array.isArray(d.slots) || Number(d.round_id) !== Number(state.round?.id)) return;
  const slots = new Map(d.slots.filter((s) => s && typeof s === 'object').map((s) => [Number(s.client_id), s]));
  for (const [id, sheet] of sheets) {
    const s = slots.get(id);
    sheet.journal = { bytes: Number(s?.bytes) || 0, pieces: Number(s?.pieces) || 0, full: s?.full === true };
  }
  renderPanel();
}

// The overview's 绑定 column: how many pads hold each slot, as the pad chooser sees it.
function takeSlots(env) {
  if (env.code !== 0) return notice(failureText(env), 'error');
  const d = env.data;
  if (!d || typeof d !== 'object' || !Array.isArray(d.slots) || Number(d.round_id) !== Number(state.round?.id)) return;
  const slots = new Map(d.slots.filter((s) => s && typeof s === 'object').map((s) => [Number(s.client_id), s]));
  for (const [id, sheet] of sheets) {
    const s = slots.get(id);
    if (s) sheet.holders = Number(s.holders) || 0;
  }
  renderPanel();
}

function askInkState() {
  if (!document.body.classList.contains('operator') || !link?.ready || !state.round) return;
  const ids = state.pads.slice(0, 256).map((p) => Number(p.id)).filter(Boolean);
  if (ids.length) link.send(request('ContractH5', 'slots', { client_ids: ids }));
  if (!finished()) send('inkState', { round_id: roundId() });
}
setInterval(askInkState, INK_STATE_EVERY_MS);

function bytesText(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

function showSpare(res) {
  const sheet = sheets.get(Number(res.client.id));
  if (!sheet) return;
  if (!res.client_spare_img) return notice(`「${res.client.client_name}」没有备用签名`, 'error');
  const src = uploadUrl(res.client_spare_img);
  if (!src) return notice(`「${res.client.client_name}」的备用签名地址无效`, 'error');
  const img = new Image();
  img.onload = () => { sheet.spare = img; requestPaint(); };
  img.onerror = () => notice('备用签名图片无法加载', 'error');
  img.src = src;
}

function playFireworks() {
  const f = state.fireworks;
  if (Number(f.show_on) !== 1) return notice('烟花效果在设置中是关闭的（控制台 → 设置 → 烟花）', 'error');
  fireworks.play({ speed: f.speed, loops: f.loop_num });
}

function onMessage(env) {
  const route = env.route || {};
  if (route.class === 'ContractH5' && route.type === 'slots') takeSlots(env);
  else if (route.class === 'ContractH5') onPadMessage(route.type, env);
  else if (route.class === PC) onScreenMessage(route.type, env);
  else if (route.class === 'PeltoPc') refresh(); // the set-up changed: read it again
  else if (env.code !== 0) notice(failureText(env), 'error');
}

// ---- operator controls ----

// Sends one request; false (and a notice) when it could not go out.
function send(type, members = {}) {
  try {
    if (link?.send(request(PC, type, { acid: state.acid, ...members }))) return true;
    notice('没有连接到服务器，请稍候再试', 'error');
  } catch (e) {
    notice(e.message, 'error');
  }
  return false;
}
const roundId = () => state.round?.id;

function refresh() {
  loadSettings();
  send('ini', state.round ? { round_id: roundId() } : {});
}

async function loadSettings() {
  if (!hasKey()) return;
  try {
    state.fireworks = (await call('fireworksSetting/detail')).data || state.fireworks;
    state.activityName = (await call('active/detail', { acid: state.acid })).data?.active_name || '';
    showRound();
  } catch (e) {
    notice(e.message, 'error');
  }
}

const toFile = (blob, name) => new File([blob], name, { type: 'image/png' });

// Uploads every signature and the composed contract, then tells the server the round is over.
async function finishRound() {
  if (state.busy || !state.round || finished()) return;
  if (!hasKey()) return notice('需要通信密钥才能上传图片', 'error');
  const now = performance.now();
  const unsigned = state.pads.filter((p) => {
    const sheet = sheets.get(Number(p.id));
    return isBound(sheet, now) && !sheet.hasInk;
  });
  if (unsigned.length && !confirm(`签名位${unsigned.map((p) => `「${padName(p)}」`).join('、')}还没有签名，仍然完成签约吗？`)) return;
  state.busy = true;
  showRound();
  const round = state.round;
  // Another screen may move the activity on during the uploads: never submit to the wrong round.
  const stillThere = () => {
    if (state.round?.id !== round.id) throw new Error('轮次已经切换，没有提交');
  };
  try {
    const signed = state.pads.map((p) => sheets.get(Number(p.id))).filter((s) => s?.hasInk);
    const images = [];
    for (const [n, sheet] of signed.entries()) {
      notice(`正在上传签名 ${n + 1}/${signed.length}…`);
      const res = await upload(toFile(await sheet.toPng(boxOf(sheet.pad)), `sign-${sheet.pad.id}.png`), { material: '1' }, () => {});
      images.push({ id: Number(sheet.pad.id), sign_img: res.data.path });
      stillThere();
    }
    // Ink still arriving goes into the contract; a slot that never stops is not waited for long.
    for (let i = 0; i < 300 && [...sheets.values()].some((s) => s.busy); i++) await nextFrame();
    notice('正在上传合同图片…');
    paint();
    const contract = await new Promise((resolve) => canvas.toBlob(resolve, 'image/png'));
    const res = await upload(toFile(contract, `contract-${round.id}.png`), { material: '1' }, (f) => notice(`正在上传合同图片… ${Math.round(f * 100)}%`));
    stillThere();
    send('over', { round_id: round.id, contract_img: res.data.path, sign_img_arr: images });
  } catch (e) {
    notice(`完成签约失败：${e.message}`, 'error');
  } finally {
    state.busy = false;
    showRound();
  }
}

// ---- replay: a finished round drawn again from the server's timeline, on this screen only ----

async function startReplay() {
  if (replaying || !finished() || !hasKey()) return;
  const round = state.round;
  const r = { round: Number(round.id), replay: null, sheets: new Set() };
  replaying = r;
  showRound();
  let timeline;
  try {
    timeline = (await call('contractRound/timeline', { id: String(round.id) })).data;
  } catch (e) {
    if (replaying !== r) return;
    replaying = null;
    showRound();
    return notice(`无法回放：${e.message}`, 'error');
  }
  if (replaying !== r) return; // stopped, or another round came meanwhile
  const replay = new Replay(timeline, (id) => sheets.get(id), (sheet) => boxOf(sheet.pad), {
    speed: Number($('replay-speed').value) || 1,
    onDraw: requestPaint,
    onEnd: (whole) => endReplay(r, whole),
  });
  if (replay.empty) {
    replaying = null;
    showRound();
    return notice('本轮没有可回放的笔迹：笔迹记录可能已在控制台清除', 'error');
  }
  // The stored pictures are put aside: the boxes start blank and fill at the pens' pace.
  for (const sheet of replay.sheets) {
    if (sheet.stored) storedAside.set(sheet, sheet.stored);
    r.sheets.add(sheet);
  }
  r.replay = replay;
  replays.last = replay;
  replay.start();
  showRound();
  requestPaint();
}

function stopReplay() {
  const r = replaying;
  if (!r) return;
  if (r.replay) {
    r.replay.stop(); // endReplay follows
    return;
  }
  replaying = null; // still reading its timeline: it never starts
  showRound();
}

// At its end the replay's drawing stays; stopped early, the stored pictures come back.
function endReplay(r, whole) {
  if (replaying !== r) return;
  replaying = null;
  if (whole) {
    replays.ended += 1;
  } else {
    replays.stopped += 1;
    for (const sheet of r.sheets) {
      sheet.clear();
      sheet.stored = storedAside.get(sheet) || null;
    }
  }
  showRound();
  requestPaint();
}

$('replay-speed').addEventListener('change', () => {
  if (replaying?.replay) replaying.replay.speed = Number($('replay-speed').value) || 1;
});

function confirmThen(text, action) { if (confirm(text)) action(); }

const controls = {
  prev: () => send('nextRound', { round_id: state.last }),
  next: () => send('nextRound', { round_id: state.next }),
  reset: () => confirmThen('重新开始本轮？所有签名会被清除。', () => send('resetRound', { round_id: roundId() })),
  clearAll: () => confirmThen('清除本轮所有签名？', () => send('clearSign', { round_id: roundId() })),
  fireworks: () => send('showFireworks'),
  over: finishRound,
  save: () => send('save', { round_id: roundId() }),
  replay: () => (replaying ? stopReplay() : startReplay()),
  'panel-toggle': () => togglePanel(),
};
for (const [id, action] of Object.entries(controls)) $(id).addEventListener('click', action);

// ---- the operator's overview: each slot, bound or not, strokes per second, last stroke ----

function togglePanel(show = document.body.classList.toggle('operator')) {
  document.body.classList.toggle('operator', show);
  renderPanel();
  askInkState();
}

function journalCell(sheet) {
  const j = sheet?.journal;
  if (!j || finished()) return el('td', { class: 'journal' }, '—');
  if (j.full) return el('td', { class: 'journal warn', title: '服务器不再保存这个签名位的新笔画；大屏仍实时显示' }, '已满');
  return el('td', { class: 'journal', title: `${j.pieces} 个片段` }, bytesText(j.bytes));
}

function ago(ms) {
  if (!ms) return '—';
  const s = Math.round((performance.now() - ms) / 1000);
  return s < 60 ? `${s} 秒前` : `${Math.floor(s / 60)} 分钟前`;
}

function renderPanel() {
  if (!document.body.classList.contains('operator')) return;
  const now = performance.now();
  $('slots').replaceChildren(...state.pads.map((pad) => {
    const sheet = sheets.get(Number(pad.id));
    const bound = holdsSlot(sheet);
    const id = Number(pad.id);
    return el('tr', { 'data-pad': id },
      el('td', {}, padName(pad)),
      bound === undefined ? el('td', {}, '…') : el('td', { class: bound ? 'on' : 'off' }, bound ? '已绑定' : '未绑定'),
      el('td', { class: 'rate' }, String(sheet ? sheet.rate(now) : 0)),
      el('td', { class: sheet?.dropped ? 'dropped warn' : 'dropped' }, String(sheet?.dropped || 0)),
      journalCell(sheet),
      el('td', {}, ago(sheet?.lastStroke)),
      el('td', {}, sheet?.delay && sheet.delay !== '-1' ? `${sheet.delay} ms` : '—'),
      el('td', {},
        el('button', { onclick: () => send('clearSign', { round_id: roundId(), client_id: id }), disabled: finished(), title: finished() ? FINISHED_TEXT : undefined }, '清除'),
        el('button', { onclick: () => send('showSpare', { round_id: roundId(), client_id: id }) }, '备签')));
  }));
}
setInterval(renderPanel, 500);

addEventListener('keydown', (e) => {
  if (e.target.closest && e.target.closest('input, textarea')) return;
  if (e.key === 'o' || e.key === 'O') togglePanel();
  if (e.key === 'h' || e.key === 'H') {
    document.body.classList.toggle('clean');
    fitStage();
  }
});

// Read by the browser tests and handy in the console: per pad, what has arrived.
window.linkDrops = () => link?.drops || 0;
window.screenDiagnostics = () => Object.fromEntries([...sheets].map(([id, sheet]) => {
  const strokes = [...sheet.strokes.values()];
  return [id, {
    strokes: strokes.length,
    finished: strokes.filter((s) => sheet.complete(s) && s.pen.done).length,
    points: strokes.reduce((n, s) => n + s.count, 0),
    box: boxOf(sheet.pad),
    dropped: sheet.dropped,
    backlog: sheet.work.size + (sheet.wakeIn(performance.now()) < Infinity ? 1 : 0), // strokes, area
    keys: [...sheet.strokes].map(([key, s]) => [key, s.count, sheet.complete(s)]),
    caughtUp: sheet.caughtUp, // pieces taken from the server's record
    ignored: sheet.ignored, // writes and resets of a finished round
    stored: Boolean(sheet.stored),
    journal: sheet.journal,
    bound: holdsSlot(sheet) ?? isBound(sheet, performance.now()), // the server's word once asked
    holders: sheet.holders,
  }];
}));
window.replayState = () => ({
  ended: replays.ended,
  stopped: replays.stopped,
  reading: replaying?.replay === null,
  ...(replays.last?.state() || { running: false }),
});
// The drawing work of the frames since the last call (what a frame's time stands for).
window.frameWork = () => {
  const { showsPlayed: shows, burstsStarted: bursts, maxInAir } = fireworks;
  const out = { ...work, shows, bursts, maxInAir };
  Object.assign(work, { inkFrames: 0, maxDabs: 0, dabs: 0, layers: 0 });
  Object.assign(fireworks, { showsPlayed: 0, burstsStarted: 0, maxInAir: 0 });
  return out;
};
window.catchUpDiagnostics = () => ({ ...state.catchUps, pending: state.catching?.pending || 0 });

// ---- start ----

async function chooseActivity() {
  const cover = $('cover');
  cover.hidden = false;
  try {
    const list = (await call('active/getList', { page: '1', limit: '50' })).data || [];
    if (!list.length) return cover.replaceChildren(el('h2', {}, '还没有活动'), el('p', {}, '请先在控制台（/html）新建活动和轮次。'));
    cover.replaceChildren(el('h2', {}, '请选择活动'), el('div', { class: 'choices' }, list.map((a) =>
      el('button', { onclick: () => { location.search = `?acid=${a.id}`; } }, a.active_name))));
  } catch (e) {
    if (e instanceof KeyMismatchError) {
      forgetKey(screenKey);
      return askForKey(STATE_TEXT.badKey);
    }
    cover.replaceChildren(el('h2', {}, '无法读取活动列表'), el('p', {}, e.message));
  }
}

function connect(key) {
  link?.close();
  link = new Link({
    key,
    onMessage,
    onOpen: () => {
      loadSettings(); // the key is known to fit now; settings may have changed while away
      state.joinedOnce = false;
      state.catching = null; // the answers to a lost connection never come
      send('ini', state.round ? { round_id: roundId() } : {});
    },
    onRtt: () => {},
    onState: (s) => {
      showRound();
      if (s === 'needKey' || s === 'badKey') {
        forgetKey(key); // or the screen would be stuck with it at every visit
        notice('');
        askForKey(STATE_TEXT[s]);
      }
    },
  });
}

// The key form, in sight over the stage; the screen starts over with the key given.
async function askForKey(reason) {
  if (keyForm) return; // already in sight: what is being typed stays
  const asking = new AbortController();
  keyForm = asking;
  const key = await askKey($('cover'), { title: reason, signal: asking.signal });
  if (key === null) return; // another key came meanwhile
  keyForm = null;
  useKey(key);
}

// The management calls (activity list, fireworks, uploads) need the key as the link does.
function useKey(key) {
  keyForm?.abort();
  keyForm = null;
  screenKey = key;
  setKey(key);
  if (!state.acid) return chooseActivity();
  connect(key);
}

function main() {
  setStageSize(...DEFAULT_STAGE);
  showRound();
  watchAddressKey((key) => {
    if (key !== screenKey || !link?.ready) useKey(key);
  });
  const key = storedKey();
  if (key) useKey(key);
  else askForKey(STATE_TEXT.needKey);
}

main();
