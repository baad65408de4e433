// 回放 on the big screen: a finished two-pad round drawn again from the server's timeline at 4×,
// ending as the contract was composed, pixel for pixel in each box; stopped early it shows the
// stored signatures again, another round ends it, and a round without its ink record says so.
// Replay is the screen's own: it sends nothing over the link and changes nothing on the server.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  arrived, createActivity, createPad, createRound, decrypt, finishOnScreen, launchBrowser, openPhonePad, openScreen, shot, startServer, timedSignature,
  uploadBackground,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// What the page sent over its WebSocket links, decrypted; keep-alive pings left out.
function watchSent(page) {
  const sent = [];
  page.on('websocket', (ws) => ws.on('framesent', ({ payload }) => {
    let text = String(payload);
    try { text = decrypt(text); } catch { /* a frame of the plain mode */ }
    if (text !== 'ping') sent.push(text);
  }));
  return sent;
}

const replayState = (screen) => screen.evaluate(() => window.replayState());

// Per box, the stage's pixels against a picture of the whole stage (the composed contract):
// `ink`, the pixels where that picture differs from the bare background; `off`, where the stage
// differs from it. A colour step above 24 of 255 counts: the smoothing of a scaled canvas stays
// well below it.
const againstPicture = (screen, picture, background) => screen.evaluate(async ([src, bg]) => {
  const stage = document.getElementById('ink');
  const [W, H] = [stage.width, stage.height];
  const pixels = async (url) => {
    const img = new Image();
    img.src = url;
    await img.decode();
    const c = document.createElement('canvas');
    [c.width, c.height] = [W, H];
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0, W, H);
    return g.getImageData(0, 0, W, H).data;
  };
  const [want, ground] = [await pixels(src), await pixels(bg)];
  const now = stage.getContext('2d').getImageData(0, 0, W, H).data;
  const differ = (a, b, i) => Math.max(Math.abs(a[i] - b[i]), Math.abs(a[i + 1] - b[i + 1]), Math.abs(a[i + 2] - b[i + 2])) > 24;
  return Object.fromEntries(Object.entries(window.screenDiagnostics()).map(([id, d]) => {
    const [l, t, w, h] = d.box.map(Math.round);
    let ink = 0;
    let off = 0;
    for (let y = t; y < t + h; y++) {
      for (let x = l; x < l + w; x++) {
        const i = (y * W + x) * 4;
        if (differ(want, ground, i)) ink += 1;
        if (differ(want, now, i)) off += 1;
      }
    }
    return [id, { ink, off }];
  }));
}, [picture, background]);

// The stage's pixels inside every box, to compare two moments exactly.
const boxPixels = (screen) => screen.evaluate(() => {
  const stage = document.getElementById('ink');
  const g = stage.getContext('2d');
  return Object.values(window.screenDiagnostics()).map(({ box }) => {
    const [l, t, w, h] = box.map(Math.round);
    const d = g.getImageData(l, t, w, h).data;
    let sum = 0;
    for (let i = 0; i < d.length; i++) sum = (sum * 31 + d[i]) >>> 0;
    return sum;
  });
});

test('回放 redraws a finished round at 4× as it was signed, on this screen only', async () => {
  const server = await startServer();
  try {
    const background = await uploadBackground(browser, server);
    const acid = await createActivity(server, '年度签约仪式');
    const pads = [await createPad(server, acid, '甲方', { colour: '#1d4ed8', left: 160 }), await createPad(server, acid, '乙方', { colour: '#b42318', left: 1120 })];
    const round = await createRound(server, acid, '第一轮', 1, pads, background);
    await createRound(server, acid, '第二轮', 2, [await createPad(server, acid, '丙方')]);
    const ids = pads.map(String);
    let sent = [];
    const screen = await openScreen(browser, server.base, acid, { watch: (page) => { sent = watchSent(page); } });
    assert.equal(await screen.isDisabled('#replay'), true, 'an open round has nothing to replay');
    const phones = [];
    for (const [n, id] of ids.entries()) {
      const phone = await openPhonePad(browser, server.base, id);
      await timedSignature(phone, { strokes: 3 - n, gapMs: 400 });
      await arrived(screen, phone, id);
      phones.push(phone);
    }
    await finishOnScreen(screen, ids);
    await screen.waitForFunction(() => !document.getElementById('replay').disabled);
    const storedShown = await boxPixels(screen);
    const before = {
      round: (await server.api('contractRound/detail', { id: String(round) })).data,
      pads: await Promise.all(ids.map(async (id) => (await server.api('contractClient/detail', { id })).data.sign_img)),
      journals: (await server.api('contractRound/journals', { acid })).data,
    };

    // At 4×: the stored pictures give way to the pens, halfway part of each signature is there.
    await screen.selectOption('#replay-speed', '4');
    const sentBefore = sent.length;
    const started = Date.now();
    await screen.click('#replay');
    await screen.waitForFunction(() => window.replayState().running);
    assert.equal(await screen.textContent('#replay'), '停止回放');
    const { duration, speed } = await replayState(screen);
    assert.equal(speed, 4);
    assert.ok(duration > 1500, `the round's timeline lasts only ${duration} ms`);
    assert.deepEqual(Object.values(await screen.evaluate(() => window.screenDiagnostics())).map((d) => d.stored), [false, false]);
    await screen.waitForFunction((d) => window.replayState().clock >= d / 2, duration);
    const halfway = await replayState(screen);
    await shot(screen, 'replay-01-halfway');
    assert.ok(halfway.fed > 0 && halfway.fed < halfway.points, `halfway ${halfway.fed} of ${halfway.points} points handed over`);

    // The end: the drawing stays, and it is the contract as composed when the round was finished.
    await screen.waitForFunction(() => window.replayState().ended === 1, null, { timeout: 30000 });
    const took = Date.now() - started;
    const end = await replayState(screen);
    console.log(`replay at 4×: ${duration} ms of signing in ${took} ms; ${JSON.stringify(end)}`);
    assert.ok(took >= (0.9 * duration) / 4, `the replay took ${took} ms for ${duration} ms at 4×`);
    assert.deepEqual([end.running, end.fed === end.points, end.refused, await screen.textContent('#replay')], [false, true, 0, '回放']);
    await shot(screen, 'replay-02-ended');
    const diff = await againstPicture(screen, `/${before.round.contract_img}`, `/${background}`);
    console.log(`replayed boxes against the contract image: ${JSON.stringify(diff)}`);
    for (const id of ids) {
      assert.ok(diff[id].ink > 1000, `box ${id}: only ${diff[id].ink} ink pixels in the contract`);
      assert.ok(diff[id].off <= 0.02 * diff[id].ink, `box ${id}: ${diff[id].off} pixels differ from the contract (${diff[id].ink} of ink)`);
    }

    // Stopped early at 1×: the stored pictures come back as they were.
    await screen.selectOption('#replay-speed', '1');
    await screen.click('#replay');
    await screen.waitForFunction(() => window.replayState().running && window.replayState().fed > 0);
    await screen.click('#replay');
    await screen.waitForFunction((n) => window.screenDiagnostics()[n[0]].stored && window.screenDiagnostics()[n[1]].stored, ids);
    await screen.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.deepEqual([(await replayState(screen)).stopped, await screen.textContent('#replay')], [1, '回放']);
    assert.deepEqual(await boxPixels(screen), storedShown);

    // Another round shown ends a replay.
    await screen.click('#replay');
    await screen.waitForFunction(() => window.replayState().running);
    const sentDuring = sent.slice(sentBefore);
    await screen.click('#next');
    await screen.waitForFunction(() => document.getElementById('title').textContent.includes('第二轮'));
    assert.deepEqual([(await replayState(screen)).running, await screen.isDisabled('#replay')], [false, true]);
    assert.deepEqual(sentDuring, [], 'a replay sends nothing over the link');

    // Nothing changed on the server.
    assert.deepEqual((await server.api('contractRound/detail', { id: String(round) })).data, before.round);
    assert.deepEqual(await Promise.all(ids.map(async (id) => (await server.api('contractClient/detail', { id })).data.sign_img)), before.pads);
    assert.deepEqual((await server.api('contractRound/journals', { acid })).data, before.journals);

    // Without its ink record (the server gives an empty timeline) the screen says so in words and
    // keeps the stored signatures.
    await screen.click('#prev');
    await screen.waitForFunction((n) => window.screenDiagnostics()[n]?.stored, ids[0]);
    await server.apiEncrypted('contractRound/clearJournal', { id: String(round) });
    await screen.click('#replay');
    await screen.waitForSelector('.notice.error');
    assert.equal(await screen.textContent('#notice'), '本轮没有可回放的笔迹：笔迹记录可能已在控制台清除');
    assert.deepEqual(Object.values(await screen.evaluate(() => window.screenDiagnostics())).map((d) => d.stored), [true, true]);
    assert.deepEqual([(await replayState(screen)).running, await screen.textContent('#replay')], [false, '回放']);
    await shot(screen, 'replay-03-no-record');
    for (const page of [screen, ...phones]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});
