// Shared by the browser tests: the real staged server on a free port with a fresh data folder,
// Debian's chromium driven by playwright-core, and plain management calls to check the store.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const stageDir = process.env.CONTRACT_STAGE || path.join(root, 'build-test/stage');
export const shotsDir = process.env.CONTRACT_SHOTS || path.join(root, 'build-test/browser-shots');
export const KEY = 'k3yForBrowserT5t';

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
// `plainFrames` starts it with the no_encrypt switch; `env` adds to its environment.
export async function startServer({ plainFrames = false, env = {} } = {}) {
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
  const out = fs.openSync(path.join(work, 'out.txt'), 'w');
  const args = ['test', String(port), ...(plainFrames ? ['no_encrypt'] : [])];
  const child = spawn('./contract', args, {
    cwd: work,
    env: { ...process.env, APPDATA: appData, AES_KEY: KEY, ...env },
    stdio: ['ignore', out, out],
  });
  let exited = null;
  child.on('exit', (code) => { exited = code; });
  for (let i = 0; i < 500 && exited === null; i++) {
    if (await canConnect(port)) break;
    await new Promise((r) => setTimeout(r, 20));
  }
  if (exited !== null) throw new Error(`server ended at start: ${fs.readFileSync(path.join(work, 'out.txt'), 'utf8')}`);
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
    log: () => fs.readFileSync(path.join(work, 'out.txt'), 'utf8'),
    async stop() {
      if (exited === null) {
        const ended = new Promise((r) => child.on('exit', r));
        child.kill('SIGTERM');
        await ended;
      }
      fs.rmSync(work, { recursive: true, force: true });
      fs.rmSync(appData, { recursive: true, force: true });
    },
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
export const PAD_FIELDS = {
  sort: '1', mode: '1', font_size: '12', pc_pen_zoom: '0', spare_mode: '0',
  drop_position_top: '0', drop_position_left: '0', drop_position_width: '0', drop_position_time: '0',
};

// The big screen of an activity, open and showing its round's slots.
export async function openScreen(browser, base, acid) {
  const screen = await openPage(browser, { width: 1600, height: 900 });
  await screen.goto(`${base}/html/static/bigscreen.html?acid=${acid}#key=${KEY}`);
  await screen.waitForFunction(() => document.querySelector('#status')?.dataset.link === 'open'
    && Object.keys(window.screenDiagnostics()).length > 0);
  return screen;
}

export const shot = (page, name) => page.screenshot({ path: path.join(shotsDir, `${name}.png`), fullPage: true });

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
