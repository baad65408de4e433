// 开场前检查: the console's test QR code opens a page on a phone that reaches the server and
// reports itself, and the console lists that phone; each round of an activity is checked for
// its background, its signers' names, its boxes and its pen colours; the big screen is seen.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, decodeQr, launchBrowser, openPage, openPhone, openScreen, shot,
  startCutter, startServer, uploadBackground,
} from './harness.mjs';

const PIXEL_UA = 'Mozilla/5.0 (Linux; Android 14; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Mobile Safari/537.36';
const PAPER = '#fffaf0'; // the uploaded background's ground, under every box below

// One round per case: its slots (name, pen colour, box) and the checks that must fail, with the
// reason each must give; every other check of the round must pass.
const left = { left: 160, top: 600, width: 600, height: 300 };
const right = { left: 1100, top: 600, width: 600, height: 300 };
const CASES = [
  { round: '干净', pads: [['甲方', '#1d4ed8', left], ['乙方', '#7c2d12', right]], failing: {} },
  { round: '重叠', pads: [['甲方', '#1d4ed8', left], ['乙方', '#1d4ed8', { ...left, left: 600, top: 700 }]],
    failing: { overlap: /「甲方」和「乙方」的签名框重叠/ } },
  { round: '出界', pads: [['甲方', '#1d4ed8', { ...right, left: 1500 }]],
    failing: { inside: /「甲方」的签名框超出了大屏画面（1920×1080）/ } },
  { round: '无名', pads: [['甲方', '#1d4ed8', left], [' ', '#1d4ed8', right]],
    failing: { names: /第 2 个签字板没有填写签字人/ } },
  { round: '同色', pads: [['甲方', PAPER, left]],
    failing: { colours: /「甲方」的笔色在背景上看不清（对比度 1\.0:1，至少需要 3:1）/ } },
  { round: '无背景', background: false, pads: [['甲方', '#1d4ed8', left]],
    failing: { background: /未设置背景图片/ } },
];

let server;
let browser;
let acid;
const rounds = new Map(); // case name -> round id
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  acid = await createActivity(server, '开场前检查');
  const background = await uploadBackground(browser, server);
  for (const [i, c] of CASES.entries()) {
    const ids = [];
    for (const [name, colour, box] of c.pads) ids.push(await createPad(server, acid, name, { colour, ...box }));
    rounds.set(c.round, await createRound(server, acid, c.round, String(i + 1), ids, c.background === false ? '' : background));
  }
});
after(async () => { await browser?.close(); await server?.stop(); });

async function openPreflight() {
  const page = await openPage(browser, { width: 1440, height: 900 });
  await page.addInitScript((key) => localStorage.setItem('contract.console.key', key), KEY);
  await page.goto(`${server.base}/html#preflight/${acid}`);
  await page.waitForSelector('[data-check="phones"] img.qr');
  return page;
}

test('a phone that scans the test code says 连接正常 and shows up in the console\'s list', async () => {
  const page = await openPreflight();
  const phones = page.locator('[data-check="phones"]');
  assert.match(await phones.getAttribute('class'), /\bwarn\b/, 'amber until a phone got through');
  assert.match(await phones.textContent(), /还没有手机连上：用手机扫描测试二维码；扫不开时检查防火墙/);

  // The code carries the address the pads' codes carry, the port and the server's test token.
  const url = new URL(await decodeQr(page, '[data-check="phones"] img.qr'));
  const pre = (await server.api('user/preflight')).data;
  assert.equal(url.pathname, '/html/static/probe.html');
  assert.equal(url.searchParams.get('t'), pre.probe_token);
  assert.equal(url.port, String(server.port));
  assert.equal(url.hostname.replace(/^\[|\]$/g, ''), await page.inputValue('select[aria-label="服务器地址"]'));
  await page.waitForSelector('[data-check="address"].ok');

  const phone = await openPhone(browser);
  await phone.setExtraHTTPHeaders({ 'User-Agent': PIXEL_UA });
  await phone.goto(url.href);
  await phone.waitForSelector('#result[data-state="ok"]');
  assert.equal(await phone.textContent('#result'), '连接正常');
  assert.match(await phone.textContent('#rtt'), /^往返 \d+ ms$/);
  await shot(phone, 'preflight-02-phone-ok');

  // The console reads the list every second: the phone appears without a reload.
  const row = page.locator('.probes-list tbody tr').first();
  await row.waitFor({ timeout: 10000 });
  assert.match(await phones.getAttribute('class'), /\bok\b/);
  assert.match(await row.locator('td.device').textContent(), /Pixel 7/);
  assert.match(await row.textContent(), new RegExp(url.hostname.replace(/[[\].]/g, '\\$&')));
  assert.match(await row.locator('td.rtt').textContent(), /^往返 [\d.]+ ms$/);
  assert.doesNotMatch(await phones.textContent(), /还没有手机连上/);

  // The rest of the server's side, as the server reports it.
  await page.waitForSelector('[data-check="data-dir"]');
  assert.match(await page.getAttribute('[data-check="data-dir"]', 'class'), pre.data_dir.writable ? /\bok\b/ : /\bbad\b/);
  assert.match(await page.getAttribute('[data-check="key"]', 'class'), pre.key.strong ? /\bok\b/ : /\bbad\b/);
  assert.match(await page.getAttribute('[data-check="disk"]', 'class'), pre.disk.low ? /\bbad\b/ : /\bok\b/);
  await page.waitForSelector(`[data-check="lockdown"].${pre.lockdown.on ? 'ok' : 'warn'} input[role=switch]`);
  await shot(page, 'preflight-01-console');
  assert.deepEqual([page.errors, phone.errors], [[], []]);
  await phone.context().close();
  await page.context().close();
});

test('开机自动启动 shows only where the server can start with the machine, and switches there', async () => {
  const page = await openPreflight();
  await page.waitForSelector('[data-check="data-dir"]');
  const { autostart } = (await server.api('user/preflight')).data;
  const toggle = page.locator('[data-check="autostart"] input[role=switch]');
  if (!autostart.supported) {
    assert.equal(await toggle.count(), 0);
  } else {
    const flipTo = async (on) => {
      await toggle.click();
      await page.waitForSelector(`[data-check="autostart"].${on ? 'ok' : 'warn'}`);
      assert.equal((await server.api('user/preflight')).data.autostart.on, on);
    };
    await flipTo(!autostart.on);
    await flipTo(autostart.on);
  }
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the phone page says in plain words why a test failed', async () => {
  const phone = await openPhone(browser);
  for (const [query, said] of [['?t=wrong', /测试码无效/], ['', /测试码缺失/]]) {
    await phone.goto(`${server.base}/html/static/probe.html${query}`);
    await phone.waitForSelector('#result[data-state="bad"]');
    assert.match(await phone.textContent('#result'), said);
  }
  // A server the phone cannot reach any more.
  const cutter = await startCutter(server.port);
  try {
    const { probe_token: token } = (await server.api('user/preflight')).data;
    await phone.goto(`${cutter.base}/html/static/probe.html?t=${token}`);
    await phone.waitForSelector('#result[data-state="ok"]');
    cutter.refuse(true);
    await phone.click('#again');
    await phone.waitForSelector('#result[data-state="bad"]');
    assert.equal(await phone.textContent('#result'), '无法连接服务器');
    await shot(phone, 'preflight-03-phone-unreachable');
  } finally {
    await cutter.close();
  }
  assert.deepEqual(phone.errors, []);
  await phone.context().close();
});

test('each round says what is wrong with it: background, names, boxes, pen colours', async () => {
  const page = await openPreflight();
  for (const c of CASES) {
    const section = page.locator(`.round-check[data-round="${rounds.get(c.round)}"]`);
    await section.locator('.check').first().waitFor();
    const failing = Object.keys(c.failing);
    assert.match(await section.getAttribute('class'), failing.length ? /\bbad\b/ : /\bok\b/, c.round);
    const states = await section.locator('.check').evaluateAll((list) => list.map((e) => [e.dataset.check, e.className]));
    for (const [id, cls] of states) {
      assert.match(cls, failing.includes(id) ? /\bbad\b/ : /\bok\b/, `${c.round}: ${id}`);
    }
    for (const [id, reason] of Object.entries(c.failing)) {
      assert.match(await section.locator(`[data-check="${id}"]`).textContent(), reason, `${c.round}: ${id}`);
    }
  }
  await shot(page, 'preflight-04-rounds');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the big screen: red until one is open, then the round it shows', async () => {
  const page = await openPreflight();
  await page.waitForSelector('[data-check="screen"].bad >> text=大屏没有连接');
  const screen = await openScreen(browser, server.base, acid);
  await page.click('text=重新检查');
  const check = page.locator('[data-check="screen"].ok');
  await check.waitFor({ timeout: 10000 });
  assert.match(await check.textContent(), /显示\s*干净/);
  assert.deepEqual([page.errors, screen.errors], [[], []]);
  await screen.context().close();
  await page.context().close();
});
