// Shared by the browser tests: the real staged server on a free port with a fresh data folder,
// Debian's chromium driven by playwright-core, and plain management calls to check the store.
import { spawn } from 'node:child_process';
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

// Starts the server from a private copy of the runnable folder; stop() ends it and cleans up.
export async function startServer() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'contract-browser-work-'));
  const appData = fs.mkdtempSync(path.join(os.tmpdir(), 'contract-browser-appdata-'));
  for (const item of ['html', 'conf', 'sqlite', 'swagger']) {
    fs.cpSync(path.join(stageDir, item), path.join(work, item), { recursive: true });
  }
  fs.symlinkSync(path.join(stageDir, 'contract'), path.join(work, 'contract'));
  const port = await freePort();
  const out = fs.openSync(path.join(work, 'out.txt'), 'w');
  const child = spawn('./contract', ['test', String(port)], {
    cwd: work,
    env: { ...process.env, APPDATA: appData, AES_KEY: KEY },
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
    appData,
    // Plain-form management call, as a check independent of the page's encrypted calls.
    async api(route, params = {}) {
      const res = await fetch(`${base}/api/v1/manage/contract/${route}?${new URLSearchParams(params)}`);
      const body = await res.json();
      if (body.code !== 0) throw new Error(`${route}: ${body.msg}`);
      return body;
    },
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
export async function openPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('dialog', (d) => d.accept());
  return page;
}

export const shot = (page, name) => page.screenshot({ path: path.join(shotsDir, `${name}.png`), fullPage: true });
