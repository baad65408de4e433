// What a first-time operator meets on the day, on a 1440×900 console and a 1920×1080 big screen:
// set-up without detours (dates filled in, an image uploaded from the picker, a new round on its
// activity's image), a finished round that cannot be changed by mistake, result downloads named
// for what they are, a replay that skips a signer's long pauses, and a live board in the
// operator's words.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';
import {
  KEY, arrived, createActivity, createPad, createRound, decrypt, encrypt, finishOnScreen, launchBrowser, openPage, openPhonePad,
  openScreen, shot, stageDir, startServer, timedSignature, uploadBackground,
} from './harness.mjs';

const CONSOLE = { width: 1440, height: 900 };
const SCREEN = { width: 1920, height: 1080 };

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function openConsole(server, hash = '') {
  const page = await openPage(browser, CONSOLE);
  await page.goto(`${server.base}/html`);
  await page.evaluate((k) => localStorage.setItem('contract.console.key', k), KEY);
  await page.goto(`${server.base}/html#${hash}`);
  await page.reload(); // a new hash alone does not start the page again
  await page.waitForSelector('header.top');
  return page;
}

// A PNG drawn by a page; with `noise` it is large (noise does not compress).
async function makePng(page, { width = 640, height = 360, noise = false } = {}) {
  const dataUrl = await page.evaluate(([w, h, rough]) => {
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#e0f2fe'; g.fillRect(0, 0, w, h);
    g.fillStyle = '#0369a1'; g.fillRect(w / 6, h / 5, w / 3, h / 2);
    if (rough) {
      const img = g.getImageData(0, 0, w, h);
      for (let i = 0; i < img.data.length; i++) img.data[i] = (Math.random() * 256) | 0;
      g.putImageData(img, 0, 0);
    }
    return c.toDataURL('image/png');
  }, [width, height, noise]);
  return Buffer.from(dataUrl.split(',')[1], 'base64');
}

test('a long pause between strokes plays as 1.5 s; the pen inside a stroke keeps its time', async () => {
  const { PAUSE_CAP_MS, compressPauses } = await import(pathToFileURL(path.join(stageDir, 'html/static/ceremony/replay.js')));
  assert.equal(PAUSE_CAP_MS, 1500);
  const cases = [
    ['nothing to play', [], []],
    ['short pauses stay', [[0, 800], [1200, 2000], [3500, 4000]], [0, 1200, 3500]],
    ['a pause of exactly the bound stays', [[0, 1000], [2500, 3000]], [0, 2500]],
    ['a re-signing 4 minutes later', [[0, 1000], [241000, 241800]], [0, 2500]],
    ['the wait before the first stroke, from the round start', [[90000, 90500], [91000, 91200]], [1500, 2500]],
    ['cuts add up', [[0, 100], [10100, 10200], [20200, 20300]], [0, 1600, 3200]],
    ['a stroke inside another one keeps its place; the pause runs from the latest end',
      [[0, 3000], [1000, 1200], [9000, 9100]], [0, 1000, 4500]],
  ];
  for (const [what, spans, starts] of cases) assert.deepEqual(compressPauses(spans), starts, what);
  assert.deepEqual(compressPauses([[0, 100], [700, 800]], 200), [0, 300], 'another bound');
});

test('set-up: dates filled in, an image uploaded from the picker, a new round on its activity\'s image', async () => {
  // A small upload limit, to see the picker's refusal in words.
  const server = await startServer({ env: { UPLOAD_MAX_BYTES: '400000' } });
  try {
    const page = await openConsole(server, 'activities');
    await page.waitForSelector('text=还没有活动');

    // A new activity saved without touching its dates: today to the end of the next day.
    await page.click('text=新建活动');
    await page.fill('input[name=active_name]', '春季签约仪式');
    await shot(page, 'ux-01-activity-form-dates');
    const shown = [await page.inputValue('input[name=begin_time]'), await page.inputValue('input[name=end_time]')];
    const want = await page.evaluate(() => {
      const now = new Date();
      const at = (d, h, m) => Math.floor(new Date(now.getFullYear(), now.getMonth(), now.getDate() + d, h, m) / 1000);
      return [at(0, 0, 0), at(1, 23, 59)];
    });
    await page.click('.dialog >> button:text-is("保存")');
    await page.waitForSelector('td.name:has-text("春季签约仪式")');
    const activity = (await server.api('active/getList', { page: '1', limit: '1' })).data[0];
    assert.deepEqual([Number(activity.begin_time), Number(activity.end_time)], want, `the form showed ${shown.join(' – ')}`);
    const acid = String(activity.id);

    // The activity's image: uploaded from within the picker, taken at once. Too large a file is
    // refused in words inside the picker, and nothing is taken.
    await page.click(`tr[data-acid="${acid}"] >> button:text-is("图片")`);
    await page.click('.dialog >> button:text-is("选择图片")');
    await page.waitForSelector('.dialog[aria-label="从媒体库选择图片"] >> text=媒体库是空的');
    await page.setInputFiles('.dialog[aria-label="从媒体库选择图片"] input[type=file]',
      { name: 'too-big.png', mimeType: 'image/png', buffer: await makePng(page, { width: 400, height: 400, noise: true }) });
    await page.waitForSelector('.dialog[aria-label="从媒体库选择图片"] .notice.error');
    const refusal = await page.textContent('.dialog[aria-label="从媒体库选择图片"] .notice.error span');
    assert.equal(refusal, '“too-big.png”没有上传：文件太大，服务器不接收（上限由服务器的 UPLOAD_MAX_BYTES 设置）。');
    assert.equal(await page.isVisible('.dialog[aria-label="从媒体库选择图片"] .progress'), false);
    await shot(page, 'ux-02-picker-refused');
    await page.setInputFiles('.dialog[aria-label="从媒体库选择图片"] input[type=file]',
      { name: '主背景.png', mimeType: 'image/png', buffer: await makePng(page, { width: 1920, height: 1080 }) });
    await page.waitForSelector('.dialog[aria-label="从媒体库选择图片"]', { state: 'detached' });
    const media = (await server.api('upload/getList', { page: '1', limit: '10' })).data;
    assert.deepEqual(media.map((m) => m.name), ['主背景.png']);
    const image = media[0].path;
    await page.waitForFunction(() => document.querySelector('.dialog .image-field img.thumb')?.naturalWidth > 0);
    assert.match(await page.getAttribute('.dialog .image-field img.thumb', 'src'), new RegExp(`${image.split('/').pop()}`));
    await shot(page, 'ux-03-picker-uploaded');
    await page.click('.dialog >> button:text-is("保存")');
    await page.waitForSelector('text=活动图片已保存');
    assert.equal((await server.api('active/detail', { acid })).data.img, image);

    // A new round starts on that image, in its field and under its boxes, and keeps it.
    await page.click(`tr[data-acid="${acid}"] >> button:text-is("场次")`);
    await page.click('text=新建场次');
    await page.waitForSelector(`.box-editor .stage img[src="/${image}"]`);
    assert.match(await page.getAttribute('.dialog .image-field img.thumb', 'src'), new RegExp(`${image.split('/').pop()}`));
    await page.fill('input[name=round_name]', '第一轮');
    await shot(page, 'ux-04-round-form-background');
    await page.click('text=保存场次');
    await page.waitForSelector('tr[data-round] td.name:has-text("第一轮")');
    const rounds = (await server.api('contractRound/getList', { acid, page: '1', limit: '10' })).data;
    assert.equal(rounds[0].bg_img, image);
    assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

// A finished round for the tests below: one of its two signers signed in two strokes.
const ROUND_NAME = '第一轮: 主会场/A';
const SIGNERS = ['甲方"代表"', '乙方'];
let event;

test('a finished round on the big screen: what would change it is disabled, with the reason beside it', async () => {
  const server = await startServer();
  event = { server, pages: [] };
  const background = await uploadBackground(browser, server);
  const acid = await createActivity(server, '年度签约仪式');
  const pads = [await createPad(server, acid, SIGNERS[0], { colour: '#1d4ed8', left: 160 }),
    await createPad(server, acid, SIGNERS[1], { colour: '#b42318', left: 1120 })];
  const round = await createRound(server, acid, ROUND_NAME, 1, pads, background);
  await createRound(server, acid, '第二轮', 2, [await createPad(server, acid, '丙方')]);
  const screen = await openScreen(browser, server.base, acid);
  await screen.setViewportSize(SCREEN);
  const phone = await openPhonePad(browser, server.base, pads[0]);
  await timedSignature(phone, { strokes: 2, gapMs: 400 });
  await arrived(screen, phone, String(pads[0]));
  Object.assign(event, { acid, pads, round, screen, phone, pages: [screen, phone] });

  const controls = () => screen.evaluate(() => Object.fromEntries(['reset', 'clearAll', 'over', 'finished'].map((id) => {
    const node = document.getElementById(id);
    return [id, node.tagName === 'BUTTON' ? [node.disabled, node.title] : [node.hidden, node.textContent]];
  })));
  assert.deepEqual(await controls(), { reset: [false, ''], clearAll: [false, ''], over: [false, ''], finished: [true, ''] });

  await finishOnScreen(screen, [pads[0]]);
  const done = '本轮已完成签约';
  // 重签本轮 stays: it is how a finished round is signed again.
  const note = '本轮已完成签约，如需重新签署请点“重签本轮”';
  assert.deepEqual(await controls(), { reset: [false, ''], clearAll: [true, done], over: [true, done], finished: [false, note] });
  assert.equal(await screen.isDisabled('#replay'), false, 'a finished round can still be replayed');
  assert.equal(await screen.isDisabled('#next'), false);
  // The reason stands beside the buttons, in sight.
  const [reason, reset] = await Promise.all([screen.locator('#finished').boundingBox(), screen.locator('#reset').boundingBox()]);
  assert.ok(reason.width > 0 && Math.abs(reason.y + reason.height / 2 - (reset.y + reset.height / 2)) < 10 && reason.x < reset.x);
  // The overview's per-slot 清除 says the same.
  await screen.keyboard.press('o');
  assert.deepEqual(await screen.$$eval('#slots button:text-is("清除")', (b) => b.map((x) => [x.disabled, x.title])), [[true, done], [true, done]]);
  await shot(screen, 'ux-05-bigscreen-finished');
  await screen.keyboard.press('o');

  // An open round has them back, and no reason; back on the finished one, they wait again.
  await screen.click('#next');
  await screen.waitForFunction(() => document.getElementById('title').textContent.includes('第二轮'));
  assert.deepEqual(await controls(), { reset: [false, ''], clearAll: [false, ''], over: [false, ''], finished: [true, ''] });
  await screen.click('#prev');
  await screen.waitForFunction((id) => window.screenDiagnostics()[id]?.stored, String(pads[0]));
  assert.deepEqual(await controls(), { reset: [false, ''], clearAll: [true, done], over: [true, done], finished: [false, note] });
  for (const page of event.pages) assert.deepEqual(page.errors, []);
});

test('回放 of a signer who signed again 4 minutes later plays the wait as 1.5 s', async () => {
  assert.ok(event?.screen, 'needs the finished round');
  const { server, screen, round } = event;
  const real = (await server.api('contractRound/timeline', { id: String(round) })).data;
  assert.equal(real.pads.length, 1);
  const strokes = real.pads[0].strokes;
  assert.equal(strokes.length, 2);
  const length = (s) => Math.max(...s.p.filter((_, i) => i % 4 === 2));
  assert.ok(strokes[1].t - (strokes[0].t + length(strokes[0])) < 1500, 'the signing itself paused longer than the bound');
  // The server's timeline, its second stroke 4 minutes later, as a re-signing would give it.
  const GAP = 4 * 60 * 1000;
  await screen.route('**/contractRound/timeline?**', async (route) => {
    const res = await route.fetch();
    const body = JSON.parse(decrypt(await res.text()));
    const pad = body.data.pads[0];
    pad.strokes[1].t += GAP;
    pad.end_ms += GAP;
    body.data.duration_ms += GAP;
    await route.fulfill({ response: res, body: encrypt(JSON.stringify(body)) });
  });
  await screen.selectOption('#replay-speed', '4');
  await screen.click('#replay');
  await screen.waitForFunction(() => window.replayState().running);
  const played = strokes[0].t + length(strokes[0]) + 1500 + length(strokes[1]);
  assert.equal((await screen.evaluate(() => window.replayState())).duration, played);
  // At 4× that is a few seconds; played in full it would take a minute.
  await screen.waitForFunction(() => window.replayState().ended === 1, null, { timeout: 30000 });
  const end = await screen.evaluate(() => window.replayState());
  assert.deepEqual([end.running, end.fed === end.points, end.refused, end.clock >= played], [false, true, 0, true]);
  await shot(screen, 'ux-06-replay-ended');
  await screen.unroute('**/contractRound/timeline?**');
  assert.deepEqual(screen.errors, []);
});

test('结果 names each download for what it is, in the link and in the server\'s answer', async () => {
  assert.ok(event?.screen, 'needs the finished round');
  const { server, acid, round, pads } = event;
  const page = await openConsole(server, `activities/${acid}`);
  await page.click(`tr[data-round="${round}"] >> button:text-is("结果")`);
  await page.waitForSelector('.results .signatures li');
  await shot(page, 'ux-07-results');
  const stored = {
    contract: (await server.api('contractRound/detail', { id: String(round) })).data.contract_img,
    signer: (await server.api('contractClient/detail', { id: String(pads[0]) })).data.sign_img,
  };
  // 场次 and signer as typed, less what a file name cannot hold; the stored file's extension.
  const links = [
    ['.results figcaption a', '第一轮 主会场A-合同.png', stored.contract],
    [`.results li[data-pad="${pads[0]}"] a`, '第一轮 主会场A-甲方代表.png', stored.signer],
  ];
  assert.equal(await page.locator(`.results li[data-pad="${pads[1]}"] a`).count(), 0, 'an unsigned slot offers nothing');
  for (const [selector, name, file] of links) {
    assert.equal(await page.getAttribute(selector, 'download'), name);
    const [download] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
    assert.equal(download.suggestedFilename(), name);
    const saved = fs.readFileSync(await download.path());
    const href = await page.getAttribute(selector, 'href');
    assert.equal(href, `/${file}?download=${encodeURIComponent(name)}`);
    const res = await fetch(server.base + href);
    assert.equal(res.status, 200);
    assert.deepEqual(Buffer.from(await res.arrayBuffer()), saved, 'the named download is the stored file');
    const disposition = res.headers.get('content-disposition') || '';
    assert.match(disposition, /^attachment;/, `${href}: Content-Disposition "${disposition}"`);
    const named = /filename\*=UTF-8''([^;\s]+)/.exec(disposition);
    assert.equal(named && decodeURIComponent(named[1]), name, disposition);
    assert.match(disposition, /filename="[\x20-\x7e]+"/, 'and a plain name for older clients');
  }
  assert.deepEqual(page.errors, []);
});

test('the live board: delays with their unit, screens by what the operator knows, a finished round quiet', async () => {
  assert.ok(event?.screen, 'needs the finished round');
  const { server } = event;
  const page = await openConsole(server, 'live');
  await page.waitForSelector('table.live-slots');
  // The units, and the names of screens the server tells little of.
  const { delays, names } = await page.evaluate(async () => {
    const { delayText, screenName } = await import('/html/static/console/live.js');
    return {
      delays: ['2', '98', '999', '1000', '1234', '61000', '-1', '', undefined, 'x'].map(delayText),
      names: [
        screenName({ id: 'u', round_id: 3, round_name: '第一轮', address: '10.0.0.8', browser: 'Chrome 131 · Windows' }, 0),
        screenName({ id: 'u', round_id: 3, round_name: '', address: '10.0.0.8' }, 0),
        screenName({ id: 'u', round_id: 0, round_name: '', address: '', browser: '' }, 1),
        screenName({ id: 'u' }, 0),
      ],
    };
  });
  assert.deepEqual(delays, ['2 ms', '98 ms', '999 ms', '1.0 s', '1.2 s', '61.0 s', '—', '—', '—', '—']);
  assert.deepEqual(names, ['大屏 · 第一轮 · 10.0.0.8 · Chrome 131 · Windows', '大屏 · 场次 3 · 10.0.0.8', '大屏 · 2', '大屏 · 1']);

  // The phone's delay once it reported it (every 10 s), with its unit.
  await page.waitForFunction(() => [...document.querySelectorAll('table.live-slots tbody tr')]
    .some((r) => /^\d+ ms$|^\d+\.\d s$/.test(r.cells[4].textContent)), null, { timeout: 25000 });
  await shot(page, 'ux-08-live-finished');

  // The round is finished: said so, no alarm for its unbound slot, not a row in red.
  await page.waitForSelector('.live-head .live-finished:text-is("已完成")');
  assert.deepEqual(await page.$$eval('.live-alerts li', (li) => li.map((l) => l.textContent)), []);
  assert.equal(await page.locator('table.live-slots tr.unbound').count(), 0);
  // The screen by its round, address and browser; its connection id only as a tooltip.
  const screenRow = await page.textContent('table.live-screens tbody td');
  assert.match(screenRow, new RegExp(`^大屏 · ${ROUND_NAME} · 127\\.0\\.0\\.1 · \\S`), screenRow);
  assert.deepEqual(page.errors, []);
});

after(async () => { await event?.server.stop(); });
