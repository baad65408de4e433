// Shared by the browser tests: the real staged server on a free port with a fresh data folder,
// Debian's chromium driven by playwright-core, and plain management calls to check the store.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import jsQR from 'jsqr';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const stageDir = process.env.CONTRACT_STAGE || path.join(root, 'build-test/stage');
export const shotsDir = process.env.CONTRACT_SHOTS || path.join(root, 'build-test/browser-shots');
// A server already running elsewhere (the Windows release under Wine, scripts/test-windows) is
// named by the same variables as for the C++ tests: CONTRACT_TEST_SERVER, _KEY, _APPDATA,
// _OUTPUT, _PLAIN ("1": no_encrypt) and _ENV (the settings it was started with, as JSON).
const remote = process.env.CONTRACT_TEST_SERVER || '';
export const KEY = (remote && process.env.CONTRACT_TEST_KEY) || 'k3yForBrowserT5t';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function canConnect(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.on('connect', () => { s.destroy(); resolve(true); });
    s.on('error', () => resolve(false));
  });
}

// The frame and parameter encryption, done by Node itself: a check independent of the pages.
export function encrypt(text) {
  const c = crypto.createCipheriv('aes-128-cbc', Buffer.from(KEY), Buffer.from(KEY));
  return Buffer.concat([c.update(text, 'utf8'), c.final()]).toString('base64');
}
export function decrypt(base64) {
  const d = crypto.createDecipheriv('aes-128-cbc', Buffer.from(KEY), Buffer.from(KEY));
  return Buffer.concat([d.update(Buffer.from(base64, 'base64')), d.final()]).toString('utf8');
}

// Starts the server from a private copy of the runnable folder; stop() ends it and cleans up.
// `plainFrames` starts it with the no_encrypt switch; `env` adds to its environment. halt(signal)
// ends the process only (SIGTERM: in order; SIGKILL: as a crash) and resume() starts it again on
// the same folder, data and port.
export async function startServer({ plainFrames = false, env = {} } = {}) {
  if (remote) return remoteServer({ plainFrames, env });
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'contract-browser-work-'));
  const appData = fs.mkdtempSync(path.join(os.tmpdir(), 'contract-browser-appdata-'));
  for (const item of ['html', 'conf', 'sqlite', 'swagger']) {
    fs.cpSync(path.join(stageDir, item), path.join(work, item), { recursive: true });
  }
  // The server finds its files beside its executable: a hard link (or a copy) keeps this folder's.
  try {
    fs.linkSync(path.join(stageDir, 'contract'), path.join(work, 'contract'));
  } catch {
    fs.copyFileSync(path.join(stageDir, 'contract'), path.join(work, 'contract'));
    fs.chmodSync(path.join(work, 'contract'), 0o755);
  }
  const port = await freePort();
  const args = ['test', String(port), ...(plainFrames ? ['no_encrypt'] : [])];
  let child = null;
  let exited = null;
  const launch = async () => {
    const out = fs.openSync(path.join(work, 'out.txt'), 'a');
    const proc = spawn('./contract', args, {
      cwd: work,
      env: { ...process.env, APPDATA: appData, AES_KEY: KEY, ...env },
      stdio: ['ignore', out, out],
    });
    fs.closeSync(out);
    child = proc;
    exited = null;
    proc.on('exit', (code, signal) => { if (proc === child) exited = code ?? signal; });
    for (let i = 0; i < 500 && exited === null; i++) {
      if (await canConnect(port)) break;
      await new Promise((r) => setTimeout(r, 20));
    }
    if (exited !== null) throw new Error(`server ended at start: ${fs.readFileSync(path.join(work, 'out.txt'), 'utf8')}`);
  };
  const halt = async (signal) => {
    if (exited !== null) return;
    const ended = new Promise((r) => child.once('exit', r));
    child.kill(signal);
    await ended;
  };
  await launch();
  return serverHandle({
    port,
    appData,
    log: () => fs.readFileSync(path.join(work, 'out.txt'), 'utf8'),
    halt,
    resume: launch,
    async stop() {
      await halt('SIGTERM');
      fs.rmSync(work, { recursive: true, force: true });
      fs.rmSync(appData, { recursive: true, force: true });
    },
  });
}

// The running server, when it was started with the settings the test asks for.
function remoteServer({ plainFrames, env }) {
  const started = JSON.parse(process.env.CONTRACT_TEST_ENV || '{}');
  const same = (process.env.CONTRACT_TEST_PLAIN === '1') === plainFrames
    && JSON.stringify(Object.entries(env).sort()) === JSON.stringify(Object.entries(started).sort());
  if (!same) {
    throw new Error(`the running server was started with ${JSON.stringify({ plainFrames: process.env.CONTRACT_TEST_PLAIN === '1', ...started })}; this test needs a server of its own`);
  }
  const unsupported = () => { throw new Error('a running server is not stopped by the tests'); };
  return serverHandle({
    port: Number(remote.slice(remote.lastIndexOf(':') + 1)),
    appData: process.env.CONTRACT_TEST_APPDATA,
    log: () => fs.readFileSync(process.env.CONTRACT_TEST_OUTPUT, 'utf8'),
    halt: unsupported,
    resume: unsupported,
    async stop() {},
  });
}

function serverHandle({ port, appData, log, halt, resume, stop }) {
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    port,
    appData,
    // Plain-form management call, as a check independent of the page's encrypted calls.
    async api(route, params = {}) {
      const res = await fetch(`${base}/api/v1/manage/contract/${route}?${new URLSearchParams(params)}`);
      const body = await res.json();
      if (body.code !== 0) throw new Error(`${route}: ${body.msg}`);
      return body;
    },
    // Encrypted-form management call, for parameters that are JSON (lists).
    async apiEncrypted(route, params) {
      const res = await fetch(`${base}/api/v1/manage/contract/${route}`, {
        method: 'POST', body: new URLSearchParams({ params: encrypt(JSON.stringify(params)) }),
      });
      const body = JSON.parse(decrypt(await res.text()));
      if (body.code !== 0) throw new Error(`${route}: ${body.msg}`);
      return body;
    },
    log,
    halt,
    resume,
    stop,
  };
}

export async function launchBrowser() {
  fs.mkdirSync(shotsDir, { recursive: true });
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A page that fails the test on any uncaught page error and keeps console errors for the report.
export async function openPage(browser, viewport = { width: 1280, height: 800 }) {
  const context = await browser.newContext({ viewport, locale: 'zh-CN' });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('dialog', (d) => d.accept());
  return page;
}

// The fields every pad needs besides its name, colour and box.
const PAD_FIELDS = {
  sort: '1', mode: '1', font_size: '12', pc_pen_zoom: '0', spare_mode: '0',
  drop_position_top: '0', drop_position_left: '0', drop_position_width: '0', drop_position_time: '0',
};

// The set-up an operator makes in the console, through the management API.
export async function createActivity(server, name) {
  await server.api('active/create', { active_name: name, begin_time: '1', end_time: '9999999999' });
  return (await server.api('active/getList', { page: '1', limit: '1' })).data[0].id;
}
// A pad slot and its box on the big screen (a width of 0: no box of its own).
export async function createPad(server, acid, name, { colour = '#1d4ed8', left = 0, top = 560, width = 640, height = 360 } = {}) {
  return (await server.api('contractClient/edit', {
    ...PAD_FIELDS, acid, client_name: name, pen_color: colour,
    pc_pen_left: String(left), pc_pen_top: String(top), pc_pen_width: String(width), pc_pen_height: String(height),
  })).data.id;
}
export async function createRound(server, acid, name, sort, padIds, background = '') {
  return (await server.apiEncrypted('contractRound/edit',
    { acid, sort, round_name: name, client_ids: padIds, bg_img: background })).data.id;
}

// A contract background drawn by a page, uploaded as an operator would; its upload path.
export async function uploadBackground(browser, server) {
  const page = await openPage(browser);
  const dataUrl = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 1920; c.height = 1080;
    const g = c.getContext('2d');
    g.fillStyle = '#fffaf0'; g.fillRect(0, 0, 1920, 1080);
    g.strokeStyle = '#b8860b'; g.lineWidth = 12; g.strokeRect(40, 40, 1840, 1000);
    g.fillStyle = '#7c2d12'; g.font = 'bold 96px sans-serif'; g.textAlign = 'center';
    g.fillText('战略合作协议', 960, 220);
    g.fillStyle = '#57534e'; g.font = '40px sans-serif';
    g.fillText('甲乙双方经友好协商，就战略合作事宜达成如下协议。', 960, 340);
    return c.toDataURL('image/png');
  });
  await page.context().close();
  const form = new FormData();
  form.append('img', new Blob([Buffer.from(dataUrl.split(',')[1], 'base64')], { type: 'image/png' }), 'contract-bg.png');
  const res = await fetch(`${server.base}/api/v1/manage/contract/upload/img`, { method: 'POST', body: form });
  return (await res.json()).data.path;
}

// The big screen of an activity, open and showing its round's slots; `watch(page)` runs before
// the page loads (to see its WebSocket from the start).
export async function openScreen(browser, base, acid, { watch } = {}) {
  const screen = await openPage(browser, { width: 1600, height: 900 });
  if (watch) watch(screen);
  await screen.goto(`${base}/html/static/bigscreen.html?acid=${acid}#key=${KEY}`);
  await screen.waitForFunction(() => document.querySelector('#status')?.dataset.link === 'open'
    && Object.keys(window.screenDiagnostics()).length > 0);
  return screen;
}

// What a phone's camera would read from a QR code the page shows.
export async function decodeQr(page, selector) {
  const img = await page.evaluate((sel) => {
    const el = document.querySelector(sel);
    const c = document.createElement('canvas');
    c.width = el.naturalWidth;
    c.height = el.naturalHeight;
    const g = c.getContext('2d');
    g.drawImage(el, 0, 0);
    return { w: c.width, h: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
  }, selector);
  const found = jsQR(Uint8ClampedArray.from(img.data), img.w, img.h);
  assert.ok(found, `no QR code readable in ${selector}`);
  return found.data;
}

export const shot = (page, name) => page.screenshot({ path: path.join(shotsDir, `${name}.png`), fullPage: true });

// A phone as pads are: touch, portrait 390×844, with nothing open yet; `init` runs in each of
// its documents before the page's own scripts.
export async function openPhone(browser, { init } = {}) {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true, locale: 'zh-CN',
  });
  if (init) await context.addInitScript(init);
  const pad = await context.newPage();
  pad.errors = [];
  pad.on('pageerror', (e) => pad.errors.push(e.message));
  pad.on('dialog', (d) => d.accept());
  return pad;
}

// A phone's pad page bound to its slot.
export async function openPhonePad(browser, base, padId) {
  const pad = await openPhone(browser);
  await pad.goto(`${base}/html/static/pad.html?client=${padId}#key=${KEY}`);
  await pad.waitForSelector('#state[data-bound="1"]');
  return pad;
}

// A finger drawn through `at(i, box)` for i = 0..moves over the pad's drawing area (its box in
// page pixels), a touch move every 20 ms; `during(i)` after each move.
export async function touchPath(pad, moves, at, during) {
  const box = await pad.locator('#ink').boundingBox();
  const cdp = await pad.context().newCDPSession(pad);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at(0, box)] });
  for (let i = 1; i <= moves; i++) {
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [at(i, box)] });
    await pad.waitForTimeout(20);
    if (during) await during(i);
  }
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
}

// One wavy finger stroke across the pad; `row` (0 to 1) places it up or down the drawing area.
export const fingerStroke = (pad, moves, { row = 0.45, during } = {}) => touchPath(pad, moves,
  (i, box) => ({ x: box.x + box.width * (0.15 + (0.7 * i) / moves), y: box.y + box.height * (row + 0.1 * Math.sin(i / 2)) }),
  during);

// A signature of `strokes` wavy finger strokes, one row each, a touch move every 20 ms and
// `gapMs` between strokes, as a signer takes their time. Resolves to the wall-clock times (ms) of
// the first touch and of the last move: how long the signing took.
export async function timedSignature(pad, { strokes = 3, moves = 30, gapMs = 400 } = {}) {
  const box = await pad.locator('#ink').boundingBox();
  const cdp = await pad.context().newCDPSession(pad);
  let first = 0;
  let last = 0;
  for (let s = 0; s < strokes; s++) {
    if (s) await pad.waitForTimeout(gapMs);
    const y0 = box.y + box.height * (0.25 + (0.5 * s) / Math.max(strokes - 1, 1));
    const at = (i) => ({ x: box.x + box.width * (0.1 + (0.8 * i) / moves), y: y0 + box.height * 0.06 * Math.sin(i / 3 + s) });
    first ||= Date.now();
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at(0)] });
    for (let i = 1; i <= moves; i++) {
      await pad.waitForTimeout(20);
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [at(i)] });
      last = Date.now();
    }
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }
  await cdp.detach();
  return { first, last };
}

// What a pad has drawn: its points per stroke key.
export const padStrokes = async (pad) => Object.fromEntries((await pad.evaluate(() => window.padDiagnostics())).groups);

// Every point a pad drew has reached the big screen and is drawn.
export async function arrived(screen, pad, id) {
  const want = await padStrokes(pad);
  await screen.waitForFunction(([slot, strokes]) => {
    const d = window.screenDiagnostics()[slot];
    const got = Object.fromEntries(d.keys.map(([k, n, whole]) => [k, whole ? n : -1]));
    return !d.backlog && Object.entries(strokes).every(([k, n]) => got[k] === n);
  }, [id, want], { timeout: 20000 });
  return want;
}

// 完成签约 on the big screen, once every pad's ink is there; resolves when the stored
// signatures of `signed` (pad ids) are shown.
export async function finishOnScreen(screen, signed) {
  await screen.click('#over');
  await screen.waitForSelector('.notice.ok >> text=签约完成');
  await screen.waitForFunction((ids) => ids.every((id) => window.screenDiagnostics()[id].stored), signed.map(String));
}

// Pixels of the big screen's canvas that differ from a snapshot, counted per pad box and outside.
// `paper`: the snapshot is the stage's plain ground (the colour of its corner), for a screen
// that may already show ink when it is taken.
export async function markBaseline(screen, { paper = false } = {}) {
  await screen.evaluate((plain) => {
    const c = document.getElementById('ink');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    if (plain) for (let i = 4; i < data.length; i += 4) data.copyWithin(i, 0, 4);
    window.baseline = plain ? data : data.slice();
  }, paper);
}
export async function inkCounts(screen) {
  return screen.evaluate(() => {
    const c = document.getElementById('ink');
    const now = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const boxes = Object.entries(window.screenDiagnostics()).map(([id, d]) => [id, d.box]);
    const counts = { outside: 0 };
    for (const [id] of boxes) counts[id] = 0;
    for (let i = 0; i < now.length; i += 4) {
      if (now[i] === window.baseline[i] && now[i + 1] === window.baseline[i + 1] && now[i + 2] === window.baseline[i + 2]) continue;
      const x = (i / 4) % c.width;
      const y = Math.floor(i / 4 / c.width);
      const hit = boxes.find(([, [l, t, w, h]]) => x >= l && x < l + w && y >= t && y < t + h);
      counts[hit ? hit[0] : 'outside'] += 1;
    }
    return counts;
  });
}
export async function waitForInk(screen, check) {
  let counts;
  for (let i = 0; i < 100; i++) {
    counts = await inkCounts(screen);
    if (check(counts)) return counts;
    await screen.waitForTimeout(100);
  }
  assert.fail(`ink on the big screen never matched: ${JSON.stringify(counts)}`);
}

// Pixels with any ink on a pad's own canvas.
export const padInk = (pad) => pad.evaluate(() => {
  const c = document.getElementById('ink');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i]) n += 1;
  return n;
});

// A TCP relay in front of the server whose connections can be cut, as a lost network would.
export async function startCutter(targetPort) {
  const pairs = new Set();
  let refusing = false;
  const relay = net.createServer((client) => {
    if (refusing) return client.resetAndDestroy(); // as a server that is down
    const upstream = net.connect(targetPort, '127.0.0.1');
    const pair = [client, upstream];
    pairs.add(pair);
    const end = () => { pairs.delete(pair); client.destroy(); upstream.destroy(); };
    client.on('error', end).on('close', end);
    upstream.on('error', end).on('close', end);
    client.pipe(upstream);
    upstream.pipe(client);
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  const cut = () => { for (const [a, b] of [...pairs]) { a.resetAndDestroy(); b.destroy(); } };
  return {
    base: `http://127.0.0.1:${relay.address().port}`,
    cut,
    // While refusing, every new connection fails at once, as with a server that is restarting.
    refuse(on) { refusing = on; if (on) cut(); },
    close: () => new Promise((resolve) => { cut(); relay.close(resolve); }),
  };
}
