// The ink the server keeps of a round, seen from the pages: a reloaded big screen or pad gets
// every stroke back from the server, also after the server was restarted or killed, and a
// finished round keeps its signatures. Pads are touch phones; the big screen's ink is counted
// pixel by pixel in each pad's box, before and after.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, arrived, createActivity, createPad, createRound, fingerStroke, inkCounts, launchBrowser, markBaseline, openPage, openPhonePad, openScreen, padInk,
  padStrokes, shot, startCutter, startServer, waitForInk,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// An activity with two rounds of two pads each, the first round's boxes side by side.
async function setUp(server) {
  const acid = await createActivity(server, '笔迹测试');
  const pad = (name, colour, left) => createPad(server, acid, name, { colour, left });
  const first = [await pad('甲方', '#1d4ed8', 160), await pad('乙方', '#b42318', 1120)];
  const second = [await pad('丙方', '#111111', 160), await pad('丁方', '#111111', 1120)];
  return {
    acid, pads: first.map(String),
    rounds: [await createRound(server, acid, '第一轮', 1, first), await createRound(server, acid, '第二轮', 2, second)],
  };
}

// A signature of `strokes` cursive loops of `points` finger moves each, one row per stroke: real
// touches, a move per frame as a finger gives them.
async function writeSignature(pad, strokes = 20, points = 100) {
  const box = await pad.locator('#ink').boundingBox();
  const cdp = await pad.context().newCDPSession(pad);
  for (let s = 0; s < strokes; s++) {
    const y0 = box.y + box.height * (0.04 + (0.92 * s) / (strokes - 1));
    const at = (i) => ({ x: box.x + box.width * 0.05 + ((box.width * 0.8) / points) * i + 16 * Math.cos(0.7 * i), y: y0 + 16 * Math.sin(0.7 * i) });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [at(0)] });
    for (let i = 1; i < points; i++) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [at(i)] });
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  }
  await cdp.detach();
}

// What the big screen holds of a slot: points per stroke key, and the keys of whole strokes.
async function screenStrokes(screen, id) {
  const keys = (await screen.evaluate(() => window.screenDiagnostics()))[id].keys;
  return { points: Object.fromEntries(keys.map(([k, n]) => [k, n])), whole: keys.filter(([, , c]) => c).map(([k]) => k) };
}

const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The screen's catch-up has ended and all it brought is drawn.
async function caughtUp(screen, ends = 1) {
  await screen.waitForFunction((n) => {
    const c = window.catchUpDiagnostics();
    return c.ended >= n && !c.pending && Object.values(window.screenDiagnostics()).every((d) => !d.backlog);
  }, ends, { timeout: 20000 });
  await frames(screen);
}

async function reloadScreen(screen) {
  await screen.reload();
  await screen.waitForFunction(() => document.querySelector('#status')?.dataset.link === 'open'
    && Object.keys(window.screenDiagnostics()).length > 0);
}

// Ink per box against the plain stage, which the screen may already cover in part.
async function boxInk(screen) {
  await frames(screen);
  await markBaseline(screen, { paper: true });
  return inkCounts(screen);
}

// Each box keeps at least `share` of its ink; the ratios are printed for the report.
function assertKept(label, before, now, ids, share = 0.99) {
  const ratios = Object.fromEntries(ids.map((id) => [id, Number((now[id] / before[id]).toFixed(4))]));
  console.log(`${label}: before ${JSON.stringify(before)} after ${JSON.stringify(now)} ratios ${JSON.stringify(ratios)}`);
  for (const id of ids) {
    assert.ok(before[id] > 500, `box ${id} had only ${before[id]} ink pixels to begin with`);
    assert.ok(now[id] >= share * before[id], `${label}: box ${id} kept ${now[id]} of ${before[id]} ink pixels`);
  }
  assert.equal(now.outside, 0, 'ink outside the boxes');
}

// The kinds of pointer that went down on a pad since watchPointers().
const watchPointers = (pad) => pad.evaluate(() => {
  window.pointerTypes = new Set();
  document.getElementById('ink').addEventListener('pointerdown', (e) => window.pointerTypes.add(e.pointerType));
});
const pointerTypes = (pad) => pad.evaluate(() => [...window.pointerTypes]);

// The rectangle the ink takes in a pad's box on the big screen (after boxInk).
const inkBounds = (screen, id) => screen.evaluate((slot) => {
  const c = document.getElementById('ink');
  const [l, t, w, h] = window.screenDiagnostics()[slot].box.map(Math.round);
  const now = c.getContext('2d').getImageData(l, t, w, h).data;
  const bounds = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const j = ((t + y) * c.width + l + x) * 4;
      if (now[i] === window.baseline[j] && now[i + 1] === window.baseline[j + 1] && now[i + 2] === window.baseline[j + 2]) continue;
      Object.assign(bounds, { left: Math.min(bounds.left, x), top: Math.min(bounds.top, y), right: Math.max(bounds.right, x), bottom: Math.max(bounds.bottom, y) });
    }
  }
  return bounds;
}, id);

test('a reloaded pad shows its own signature again and goes on; a reloaded screen keeps every box', async () => {
  const server = await startServer();
  try {
    const c = await setUp(server);
    const [a, b] = c.pads;
    const screen = await openScreen(browser, server.base, c.acid);
    const padA = await openPhonePad(browser, server.base, a);
    const padB = await openPhonePad(browser, server.base, b);
    await watchPointers(padA);
    await fingerStroke(padA, 40, { row: 0.3 });
    await fingerStroke(padA, 40, { row: 0.6 });
    assert.deepEqual(await pointerTypes(padA), ['touch']);
    await writeSignature(padB);
    await arrived(screen, padA, a);
    const signed = await arrived(screen, padB, b);
    assert.equal(Object.keys(signed).length, 20);
    const drawn = Object.values(signed).reduce((n, p) => n + p, 0);
    assert.ok(drawn >= 1900, `the signature has only ${drawn} points`);
    const padBefore = await padInk(padB);
    const oldPage = await padB.evaluate(() => window.padDiagnostics().pageId);

    // Pad 2 reloads: its signature comes back from the server, under its own keys.
    await padB.reload();
    await padB.waitForSelector('#state[data-bound="1"]');
    await padB.waitForFunction(() => window.padDiagnostics().rebuilt === 20);
    assert.deepEqual(await padStrokes(padB), signed);
    const padAfter = await padInk(padB);
    console.log(`pad canvas ink: before ${padBefore}, after reload ${padAfter} (${(padAfter / padBefore).toFixed(4)})`);
    assert.ok(Math.abs(padAfter - padBefore) <= 0.05 * padBefore, `the pad shows ${padAfter} ink pixels, ${padBefore} before`);
    assert.notEqual(await padB.evaluate(() => window.padDiagnostics().pageId), oldPage);
    await shot(padB, 'journal-01-pad-reloaded');

    // It goes on with a finger: the new stroke reaches the screen beside the old ones.
    await watchPointers(padB);
    await fingerStroke(padB, 30, { row: 0.5 });
    assert.deepEqual(await pointerTypes(padB), ['touch']);
    const continued = await arrived(screen, padB, b);
    assert.equal(Object.keys(continued).length, 21);
    const before = await boxInk(screen);

    // The big screen reloads: every box keeps its ink, the signature whole.
    await reloadScreen(screen);
    await caughtUp(screen);
    const now = await boxInk(screen);
    assertKept('screen reload', before, now, [a, b]);
    const back = await screenStrokes(screen, b);
    assert.deepEqual(back.points, continued);
    assert.equal(back.whole.length, 21);
    assert.equal((await screen.evaluate(() => window.screenDiagnostics()))[b].dropped, 0);
    await shot(screen, 'journal-02-screen-reloaded');
    for (const page of [screen, padA, padB]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

// A pad made of the pages' own modules, sending pieces as given: the pieces of `strokes` loops
// (keys "<tag>.<n>"), `copies` times over as a pad resends its drawing, 8 ms apart.
async function sendAsPad(base, padId, batches) {
  const page = await openPage(browser);
  await page.goto(`${base}/favicon.ico`);
  await page.evaluate(async ([key, id, plan]) => {
    const { Link, MAX_REQUEST_BYTES, byteLength, request } = await import('/html/static/ceremony/link.js');
    const { pieceOf } = await import('/html/static/ceremony/ink.js');
    const link = await new Promise((resolve) => {
      const l = new Link({ key, onMessage: () => {}, onState: () => {}, onOpen: () => resolve(l) });
    });
    const area = [374, 736];
    const sizeOf = (data) => byteLength(JSON.stringify(request('ContractH5', 'write', { client_id: id, data })));
    link.send(request('ContractH5', 'bindClient', { client_id: id }));
    for (const { tag, strokes, copies } of plan) {
      const pieces = [];
      for (let s = 0; s < strokes; s++) {
        const y0 = 20 + (s * 690) / strokes;
        const points = Array.from({ length: 100 }, (_, i) => ({ x: 20 + 3 * i + 16 * Math.cos(0.7 * i), y: y0 + 16 * Math.sin(0.7 * i), time: i * 16, pressure: 0.5 }));
        const stroke = { key: `${tag}.${s}`, color: '#1d4ed8', width: [1.2, 3.6], points, ended: true };
        for (let from = 0; from < points.length;) {
          const { data, next } = pieceOf(stroke, from, area, sizeOf, MAX_REQUEST_BYTES);
          pieces.push(data);
          from = next;
        }
      }
      for (let n = 0; n < copies; n++) {
        for (const data of pieces) {
          link.send(request('ContractH5', 'write', { client_id: id, data }));
          await new Promise((r) => setTimeout(r, 8));
        }
      }
    }
  }, [KEY, Number(padId), batches]);
  return page;
}

test('a slot whose pad sent its drawing many times over comes back whole in one burst', async () => {
  const server = await startServer();
  try {
    const c = await setUp(server);
    const [a] = c.pads;
    const screen = await openScreen(browser, server.base, c.acid);
    // Ten strokes sent thirteen times (a pad that reconnected again and again), then ten more:
    // more pieces than a second may bring live, the last ones new ink.
    const pad = await sendAsPad(server.base, a, [{ tag: 'w1', strokes: 10, copies: 13 }, { tag: 'w2', strokes: 10, copies: 1 }]);
    await pad.context().close();
    await screen.waitForFunction((id) => window.screenDiagnostics()[id].keys.filter(([, n, whole]) => whole && n === 100).length === 20, a);
    const before = await boxInk(screen);

    await reloadScreen(screen);
    await caughtUp(screen);
    const d = (await screen.evaluate(() => window.screenDiagnostics()))[a];
    assert.ok(d.caughtUp > 240, `only ${d.caughtUp} pieces caught up`);
    assert.deepEqual([d.keys.filter(([, n, whole]) => whole && n === 100).length, d.dropped], [20, 0]);
    assertKept('resent drawing', before, await boxInk(screen), [a]);
    assert.deepEqual(screen.errors, []);
  } finally {
    await server.stop();
  }
});

test('a closed pad\'s box keeps its ink on a reloaded screen', async () => {
  const server = await startServer();
  try {
    const c = await setUp(server);
    const [a, b] = c.pads;
    const screen = await openScreen(browser, server.base, c.acid);
    const padA = await openPhonePad(browser, server.base, a);
    const padB = await openPhonePad(browser, server.base, b);
    await fingerStroke(padA, 40, { row: 0.35 });
    await fingerStroke(padA, 40, { row: 0.65 });
    await fingerStroke(padB, 40);
    const drawn = await arrived(screen, padA, a);
    await arrived(screen, padB, b);
    const before = await boxInk(screen);
    await padA.context().close();

    await reloadScreen(screen);
    await caughtUp(screen);
    assertKept('closed pad', before, await boxInk(screen), [a, b]);
    assert.deepEqual((await screenStrokes(screen, a)).points, drawn);
    assert.deepEqual([screen.errors, padB.errors], [[], []]);
  } finally {
    await server.stop();
  }
});

test('a screen away while a slot was cleared drops the cleared strokes when it is back', async () => {
  const server = await startServer();
  const cutter = await startCutter(server.port);
  try {
    const c = await setUp(server);
    const [a, b] = c.pads;
    const screen = await openScreen(browser, cutter.base, c.acid);
    const padA = await openPhonePad(browser, server.base, a);
    const padB = await openPhonePad(browser, server.base, b);
    await fingerStroke(padA, 40, { row: 0.3 });
    await fingerStroke(padB, 40);
    const [old] = Object.keys(await arrived(screen, padA, a));
    const kept = await arrived(screen, padB, b);
    await markBaseline(screen, { paper: true });

    // The screen's link is down while pad A clears and signs anew lower down.
    cutter.refuse(true);
    await screen.waitForSelector('#status[data-link="retry"]');
    await padA.click('#clear');
    await padA.click('#ask-yes'); // 清除重写 asks first
    await fingerStroke(padA, 40, { row: 0.7 });
    const fresh = await padStrokes(padA);
    assert.ok(!(old in fresh));
    cutter.refuse(false);
    await screen.waitForSelector('#status[data-link="open"]', { timeout: 15000 });
    await caughtUp(screen, 2); // the first was at the opening
    assert.deepEqual((await screen.evaluate(() => window.catchUpDiagnostics())).last.redrawn, [Number(a)]);
    assert.deepEqual((await screenStrokes(screen, a)).points, fresh);
    assert.deepEqual((await screenStrokes(screen, b)).points, kept);
    await shot(screen, 'journal-03-screen-back-after-clear');
    for (const page of [screen, padA, padB]) assert.deepEqual(page.errors, []);
  } finally {
    await cutter.close();
    await server.stop();
  }
});

test('the ink outlives a server stopped in order and started again mid-round', async () => {
  const server = await startServer();
  try {
    const c = await setUp(server);
    const [a, b] = c.pads;
    const screen = await openScreen(browser, server.base, c.acid);
    const padA = await openPhonePad(browser, server.base, a);
    const padB = await openPhonePad(browser, server.base, b);
    await fingerStroke(padA, 40, { row: 0.3 });
    await writeSignature(padB, 6, 80);
    const drawn = { [a]: await arrived(screen, padA, a), [b]: await arrived(screen, padB, b) };
    const before = await boxInk(screen);
    // Closed pads cannot send their drawings again: what comes back is what the server kept.
    await padA.context().close();
    await padB.context().close();

    await server.halt('SIGTERM');
    await server.resume();
    await reloadScreen(screen);
    await caughtUp(screen);
    assertKept('SIGTERM restart', before, await boxInk(screen), [a, b]);
    for (const id of [a, b]) assert.deepEqual((await screenStrokes(screen, id)).points, drawn[id]);

    // A pad opened on the restarted server shows its slot's signature.
    const again = await openPhonePad(browser, server.base, b);
    await again.waitForFunction(() => window.padDiagnostics().rebuilt === 6);
    assert.deepEqual(await padStrokes(again), drawn[b]);
    assert.ok(await padInk(again) > 1000);
    for (const page of [screen, again]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

test('a server killed mid-stroke loses at most its last moments of ink', async () => {
  const server = await startServer();
  try {
    const c = await setUp(server);
    const [a] = c.pads;
    const screen = await openScreen(browser, server.base, c.acid);
    const pad = await openPhonePad(browser, server.base, a);
    await fingerStroke(pad, 40, { row: 0.3 });
    const [[first, firstPoints]] = Object.entries(await arrived(screen, pad, a));
    const firstInk = (await boxInk(screen))[a];
    await pad.waitForTimeout(600);

    // The second stroke: how much of it the screen has, sampled as it goes; killed on the way.
    const seen = [];
    let killedAt = 0;
    await fingerStroke(pad, 60, {
      row: 0.7,
      during: async (i) => {
        if (killedAt) return;
        const points = (await screenStrokes(screen, a)).points;
        const second = Object.entries(points).find(([k]) => k !== first);
        seen.push([Date.now(), second ? second[1] : 0]);
        if (i === 40) {
          killedAt = Date.now();
          await server.halt('SIGKILL');
        }
      },
    });
    await pad.context().close(); // it would send all again once the server is back
    await server.resume();
    await reloadScreen(screen);
    await caughtUp(screen);

    const back = await screenStrokes(screen, a);
    assert.equal(back.points[first], firstPoints, 'the first stroke is not whole');
    assert.ok(back.whole.includes(first));
    const secondKey = Object.keys(back.points).find((k) => k !== first);
    const settled = Math.max(0, ...seen.filter(([t]) => t <= killedAt - 250).map(([, n]) => n));
    const atKill = seen[seen.length - 1][1];
    const kept = secondKey ? back.points[secondKey] : 0;
    console.log(`SIGKILL: second stroke ${atKill} points on the screen at the kill, ${settled} of them 250 ms before; ${kept} back after the restart`);
    assert.ok(settled > 0, 'the second stroke had not reached the screen 250 ms before the kill');
    assert.ok(kept >= settled, `only ${kept} of the ${settled} points relayed 250 ms before the kill came back`);
    const now = (await boxInk(screen))[a];
    console.log(`SIGKILL: box ink ${now}, first stroke alone ${firstInk} (${(now / firstInk).toFixed(4)})`);
    assert.ok(now >= 0.99 * firstInk);
    assert.deepEqual(screen.errors, []);
  } finally {
    await server.stop();
  }
});

test('a finished round keeps its signatures: pads locked, writes ignored, stored images shown', async () => {
  const server = await startServer();
  try {
    const c = await setUp(server);
    const [a, b] = c.pads;
    const screen = await openScreen(browser, server.base, c.acid);
    const dialogs = [];
    screen.on('dialog', (d) => dialogs.push(d.message())); // the harness accepts them
    const padA = await openPhonePad(browser, server.base, a);
    const padB = await openPhonePad(browser, server.base, b);
    await fingerStroke(padA, 40, { row: 0.35 });
    await fingerStroke(padA, 40, { row: 0.6 });
    const drawn = await arrived(screen, padA, a);

    // The overview shows what the server keeps of each slot; pad B is bound and has not signed.
    await screen.keyboard.press('o');
    await screen.waitForSelector(`#slots tr[data-pad="${b}"] td.on`);
    await screen.waitForFunction((id) => /^\d+ (B|KB)$/.test(document.querySelector(`#slots tr[data-pad="${id}"] td.journal`)?.textContent)
      && document.querySelector(`#slots tr[data-pad="${id}"] td.journal`).textContent !== '0 B', a);
    assert.equal(await screen.textContent(`#slots tr[data-pad="${b}"] td.journal`), '0 B');
    await shot(screen, 'journal-04-overview');
    await screen.keyboard.press('o');
    const live = await boxInk(screen);
    const liveBounds = await inkBounds(screen, a);

    await screen.click('#over');
    await screen.waitForSelector('.notice.ok >> text=签约完成');
    assert.deepEqual(dialogs, ['签名位「乙方」还没有签名，仍然完成签约吗？']);
    assert.equal(await screen.isDisabled('#over'), true);
    await screen.waitForFunction((id) => window.screenDiagnostics()[id].stored, a);
    const stored = await boxInk(screen);
    // Where the live ink was: the same rectangle within a pixel or two (the stored picture is
    // smoothed when scaled, so it tints a few more pixels along the lines).
    const storedBounds = await inkBounds(screen, a);
    console.log(`stored image against live ink: ${stored[a]} / ${live[a]} pixels (${(stored[a] / live[a]).toFixed(4)}), bounds ${JSON.stringify(storedBounds)} / ${JSON.stringify(liveBounds)}`);
    for (const edge of ['left', 'top', 'right', 'bottom']) assert.ok(Math.abs(storedBounds[edge] - liveBounds[edge]) <= 2, edge);
    assert.ok(stored[a] > 0.9 * live[a] && stored[a] < 1.5 * live[a], `the stored signature shows ${stored[a]} ink pixels, the live ink ${live[a]}`);
    assert.equal(stored[b], 0);

    // The pad is locked; a reset and a write sent anyway change nothing on the screen.
    await padA.waitForSelector('#cover >> text=本轮签名已完成');
    assert.equal(await padA.isHidden('#clear'), true);
    await shot(padA, 'journal-06-pad-finished');
    await fingerStroke(padA, 20, { row: 0.8 });
    assert.deepEqual(await padStrokes(padA), drawn);
    await padA.evaluate(async ([key, id]) => {
      const { Link, request } = await import('/html/static/ceremony/link.js');
      const link = await new Promise((resolve) => {
        const l = new Link({ key, onMessage: () => {}, onState: () => {}, onOpen: () => resolve(l) });
      });
      link.send(request('ContractH5', 'reset', { client_id: id }));
      link.send(request('ContractH5', 'write', { client_id: id, data: { k: 'late.1', i: 0, p: [100, 100, 0, 50, 2000, 2000, 16, 50], c: '#000', w: [1.2, 3.6], v: [374, 736], e: 1 } }));
    }, [KEY, Number(a)]);
    await screen.waitForFunction((id) => window.screenDiagnostics()[id].ignored >= 2, a);
    assert.deepEqual(await boxInk(screen), stored);
    assert.equal(await screen.isDisabled('#over'), true);
    await shot(screen, 'journal-05-finished');

    // A reload, and a return with 上一轮, show the stored images again.
    await reloadScreen(screen);
    await screen.waitForFunction((id) => window.screenDiagnostics()[id].stored, a);
    assertKept('finished round, reload', stored, await boxInk(screen), [a]);
    assert.equal(await screen.isDisabled('#over'), true);
    await screen.click('#next');
    await screen.waitForFunction(() => document.getElementById('title').textContent.includes('第二轮'));
    assert.equal(await screen.isDisabled('#over'), false);
    await screen.click('#prev');
    await screen.waitForFunction(() => document.getElementById('title').textContent.includes('第一轮'));
    await screen.waitForFunction((id) => window.screenDiagnostics()[id]?.stored, a);
    assertKept('finished round, 上一轮', stored, await boxInk(screen), [a]);
    await shot(screen, 'journal-07-finished-after-prev');

    // 重签本轮 opens the round again: the button and the pads come back.
    await screen.click('#reset');
    await screen.waitForFunction(() => !document.getElementById('over').disabled);
    await padA.waitForSelector('#clear:not([hidden])');
    await waitForInk(screen, (n) => n[a] === 0 && n[b] === 0);
    await fingerStroke(padA, 30);
    await arrived(screen, padA, a);
    for (const page of [screen, padA, padB]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});
