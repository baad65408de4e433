// The pad as a signer holds it: upright the writing area takes the phone's whole width, a wide box
// invites the signer to turn the phone, turned it takes most of the screen, and the ink keeps the
// box's coordinates through the turn; 清除重写 asks before it wipes anything; a signer with no slot
// in a round waits, offered nothing, until a round has their slot again. Touch phones at 390×844
// and 844×390, a 1920×1080 big screen.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, fingerStroke, launchBrowser, markBaseline, openPage, openPhonePad, padInk, padStrokes,
  shot, startServer, waitForInk,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const PORTRAIT = { width: 390, height: 844 };
const LANDSCAPE = { width: 844, height: 390 };

async function openBigScreen(server, acid) {
  const screen = await openPage(browser, { width: 1920, height: 1080 });
  await screen.goto(`${server.base}/html/static/bigscreen.html?acid=${acid}#key=${KEY}`);
  await screen.waitForFunction(() => document.querySelector('#status')?.dataset.link === 'open'
    && Object.keys(window.screenDiagnostics()).length > 0);
  return screen;
}

// What the signer sees of the page: the writing area, the turn hint, the buttons in sight.
const layout = (pad) => pad.evaluate(() => {
  const rect = (el) => { const r = el.getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }; };
  return {
    area: rect(document.getElementById('ink')),
    turn: !document.getElementById('turn').hidden,
    buttons: [...document.querySelectorAll('button')].filter((b) => b.getClientRects().length).map((b) => ({ text: b.textContent, ...rect(b) })),
    header: document.querySelector('header').textContent,
  };
});

// The ink that differs from the baseline inside a slot's box on the big screen, as fractions of
// the box: where the last strokes landed.
const screenInkBounds = (screen, id) => screen.evaluate((slot) => {
  const [l, t, w, h] = window.screenDiagnostics()[slot].box;
  const c = document.getElementById('ink');
  const d = c.getContext('2d').getImageData(l, t, w, h).data;
  const base = window.baseline;
  const b = { left: 1, top: 1, right: 0, bottom: 0 };
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * w + x) * 4;
      const j = ((t + y) * c.width + l + x) * 4;
      if (Math.abs(d[i] - base[j]) + Math.abs(d[i + 1] - base[j + 1]) + Math.abs(d[i + 2] - base[j + 2]) < 60) continue;
      Object.assign(b, { left: Math.min(b.left, x / w), top: Math.min(b.top, y / h), right: Math.max(b.right, x / w), bottom: Math.max(b.bottom, y / h) });
    }
  }
  return b;
}, id);

// Every stroke the pad drew is on the screen, drawn whole.
async function arrived(screen, pad, id) {
  const want = await padStrokes(pad);
  await screen.waitForFunction(([slot, strokes]) => {
    const d = window.screenDiagnostics()[slot];
    const got = Object.fromEntries(d.keys.map(([k, n, whole]) => [k, whole ? n : -1]));
    return !d.backlog && d.finished === Object.keys(strokes).length && Object.entries(strokes).every(([k, n]) => got[k] === n);
  }, [id, want], { timeout: 20000 });
  await screen.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// fingerStroke's path: across 15% to 85% of the area's width, `row` ± 10% of its height.
function assertStrokeAt(bounds, row, what) {
  const want = { left: 0.15, right: 0.85, top: row - 0.1, bottom: row + 0.1 };
  for (const edge of Object.keys(want)) {
    assert.ok(Math.abs(bounds[edge] - want[edge]) < 0.04, `${what}: ${edge} at ${bounds[edge].toFixed(3)}, not ${want[edge]} (${JSON.stringify(bounds)})`);
  }
}

const near = (a, b, slack, what) => assert.ok(Math.abs(a - b) <= slack, `${what}: ${a} against ${b}`);

test('upright the area takes the whole width and a wide box asks to turn the phone; turned it takes most of the screen; the ink keeps the box\'s coordinates', async () => {
  const server = await startServer();
  try {
    const acid = await createActivity(server, '年度签约仪式');
    // A wide box and one of 4:3, which fills an upright phone well enough.
    const cases = [
      { name: '甲方', box: { left: 160, top: 600, width: 720, height: 300 }, turn: true },
      { name: '乙方', box: { left: 1100, top: 600, width: 400, height: 300 }, turn: false },
    ];
    for (const c of cases) c.id = await createPad(server, acid, c.name, c.box);
    await createRound(server, acid, '第一轮', 1, cases.map((c) => c.id));
    for (const c of cases) c.id = String(c.id);
    const screen = await openBigScreen(server, acid);

    for (const c of cases) {
      c.pad = await openPhonePad(browser, server.base, c.id);
      const got = await layout(c.pad);
      near(got.area.w, PORTRAIT.width, 2, `${c.name}: upright, the area's width`);
      near(got.area.w / got.area.h, c.box.width / c.box.height, 0.03, `${c.name}: the area's shape`);
      assert.equal(got.turn, c.turn, `${c.name}: the hint to turn the phone`);
      // The header as a signer reads it.
      assert.equal(await c.pad.textContent('#who'), '年度签约仪式');
      assert.equal(await c.pad.textContent('#slot'), `${c.name} · 请在下方签名`);
      assert.equal(await c.pad.textContent('#state'), '已连接');
      assert.doesNotMatch(got.header, /绑定|轮次|「/);
    }
    const pad = cases[0].pad;
    const a = cases[0].id;
    const upright = await layout(pad);
    assert.deepEqual(upright.buttons.map((b) => b.text), ['清除重写', '刷新', '离开签名位']);
    for (const b of upright.buttons) assert.ok(b.h >= 44, `${b.text} is ${b.h} px tall`);
    // 清除重写 stands apart from 刷新, a fingertip at least, at the other end of the bar.
    const [clear, refresh] = upright.buttons;
    assert.ok(refresh.x - (clear.x + clear.w) >= 44, `清除重写 and 刷新 are ${refresh.x - (clear.x + clear.w)} px apart`);
    await shot(pad, 'pad-ux-01-portrait-turn-hint');
    await shot(cases[1].pad, 'pad-ux-02-portrait-no-hint');

    // Signed upright: the stroke lands where it was drawn in the box.
    await markBaseline(screen);
    await fingerStroke(pad, 30, { row: 0.3 });
    await arrived(screen, pad, a);
    assertStrokeAt(await screenInkBounds(screen, a), 0.3, 'upright stroke');
    const inkUpright = await padInk(pad);

    // Turned: the ink drawn so far is drawn again at the new size; no hint; most of the screen.
    await pad.setViewportSize(LANDSCAPE);
    await pad.waitForFunction(([w, h]) => {
      const r = document.getElementById('ink').getBoundingClientRect();
      return innerWidth === w && r.width * r.height > 0.6 * w * h;
    }, [LANDSCAPE.width, LANDSCAPE.height]);
    const turned = await layout(pad);
    const share = (turned.area.w * turned.area.h) / (LANDSCAPE.width * LANDSCAPE.height);
    assert.ok(share >= 0.6, `turned, the area takes ${(share * 100).toFixed(0)}% of the screen`);
    near(turned.area.w / turned.area.h, 720 / 300, 0.03, 'turned, the area\'s shape');
    assert.equal(turned.turn, false);
    for (const b of turned.buttons) assert.ok(b.h >= 44, `turned, ${b.text} is ${b.h} px tall`);
    assert.equal((await pad.evaluate(() => window.padDiagnostics())).strokes, 1);
    const inkTurned = await padInk(pad);
    assert.ok(inkTurned > inkUpright, `the stroke drawn again larger: ${inkTurned} ink pixels against ${inkUpright}`);
    await shot(pad, 'pad-ux-03-landscape');

    // Signed turned: the big screen gets the same box's coordinates, never a rescaled drawing.
    await markBaseline(screen); // the upright stroke is part of it
    await fingerStroke(pad, 30, { row: 0.7 });
    await arrived(screen, pad, a);
    assertStrokeAt(await screenInkBounds(screen, a), 0.7, 'turned stroke');
    const diag = await pad.evaluate(() => window.padDiagnostics());
    assert.deepEqual(diag.area, [720, 300]);
    await shot(screen, 'pad-ux-04-bigscreen-both-strokes');

    // A reload while turned draws both strokes again from the server, where they were.
    const before = await pad.evaluate(() => {
      const c = document.getElementById('ink');
      return [c.width, c.height];
    });
    const drawn = await padStrokes(pad);
    await pad.reload();
    await pad.waitForSelector('#state[data-bound="1"]');
    await pad.waitForFunction(() => window.padDiagnostics().rebuilt === 2);
    assert.deepEqual(await padStrokes(pad), drawn);
    assert.deepEqual(await pad.evaluate(() => { const c = document.getElementById('ink'); return [c.width, c.height]; }), before);
    near(await padInk(pad), inkTurned * 2, inkTurned * 0.6, 'both strokes drawn again');

    // Upright again: nothing lost, the hint is back.
    await pad.setViewportSize(PORTRAIT);
    await pad.waitForFunction(() => !document.getElementById('turn').hidden);
    assert.equal((await pad.evaluate(() => window.padDiagnostics())).strokes, 2);
    near((await layout(pad)).area.w, PORTRAIT.width, 2, 'upright again, the area\'s width');
    await shot(pad, 'pad-ux-05-portrait-again');
    for (const page of [screen, ...cases.map((c) => c.pad)]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

test('清除重写 asks first: 取消 keeps the ink on the pad and the big screen, 清除 wipes both', async () => {
  const server = await startServer();
  try {
    const acid = await createActivity(server, '清除确认');
    const id = await createPad(server, acid, '甲方', { left: 160, top: 600, width: 720, height: 300 });
    await createRound(server, acid, '第一轮', 1, [id]);
    const a = String(id);
    const screen = await openBigScreen(server, acid);
    const pad = await openPhonePad(browser, server.base, a);
    await markBaseline(screen, { paper: true });
    await fingerStroke(pad, 30);
    await arrived(screen, pad, a);
    const drawn = await padStrokes(pad);
    const inkBefore = (await waitForInk(screen, (n) => n[a] > 300))[a];

    for (const answer of ['取消', '清除']) {
      await pad.click('#clear');
      await pad.waitForSelector('#ask:not([hidden])');
      assert.equal(await pad.textContent('#ask-text'), '清除后需要重新签名，确定清除吗？');
      // Asked, not yet wiped: the pad and the screen still show the signature.
      assert.deepEqual(await padStrokes(pad), drawn);
      if (answer === '取消') await shot(pad, 'pad-ux-06-clear-confirm');
      await pad.click(`#ask button:text-is("${answer}")`);
      assert.equal(await pad.isHidden('#ask'), true);
      if (answer === '取消') {
        await screen.waitForTimeout(800); // time for a reset to reach the screen, were one sent
        assert.deepEqual(await padStrokes(pad), drawn);
        assert.ok(await padInk(pad) > 0);
        assert.equal((await waitForInk(screen, (n) => n[a] > 0))[a], inkBefore);
      } else {
        await pad.waitForFunction(() => window.padDiagnostics().strokes === 0);
        assert.equal(await padInk(pad), 0);
        await waitForInk(screen, (n) => n[a] === 0);
      }
    }
    // Nothing left to lose: no question.
    await pad.click('#clear');
    assert.equal(await pad.isHidden('#ask'), true);
    // And it signs again.
    await fingerStroke(pad, 20);
    await waitForInk(screen, (n) => n[a] > 200 && n.outside === 0);
    for (const page of [screen, pad]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

test('a signer with no slot in a round waits, offered no other slot, and signs again once a round has theirs', async () => {
  const server = await startServer();
  try {
    const acid = await createActivity(server, '分轮签约');
    const box = (left) => ({ left, top: 600, width: 720, height: 300 });
    const [a, b] = [await createPad(server, acid, '甲方', box(160)), await createPad(server, acid, '乙方', box(1000))];
    await createRound(server, acid, '第一轮', 1, [a, b]);
    await createRound(server, acid, '第二轮', 2, [await createPad(server, acid, '丙方', box(160))]);
    // The third round has 乙方's slot first, found by following 乙方, not by its place.
    const e = await createPad(server, acid, '乙方（第三轮）', box(1000));
    const d = await createPad(server, acid, '丁方', box(160));
    await createRound(server, acid, '第三轮', 3, [e, d]);
    await server.api('contractClient/edit', { ...(await server.api('contractClient/detail', { id: String(e) })).data, follow_client_id: String(b) });
    const screen = await openBigScreen(server, acid);
    const pad = await openPhonePad(browser, server.base, b);

    const waiting = async (what) => {
      await pad.waitForSelector('#cover >> text=本轮无需您签名，请稍候');
      assert.equal(await pad.locator('#cover .choices button').count(), 0, `${what}: no slot offered`);
      assert.equal(await pad.getAttribute('#state', 'data-bound'), '0');
      assert.deepEqual([await pad.isHidden('#clear'), await pad.isHidden('#leave')], [true, true], what);
    };
    await screen.click('#next');
    await screen.waitForFunction(() => document.getElementById('title').textContent.includes('第二轮'));
    await waiting('next round');
    await shot(pad, 'pad-ux-07-no-slot');
    // A reload still knows the signer's slot: still waiting, still no chooser.
    await pad.reload();
    await waiting('reloaded');

    await screen.click('#next');
    await pad.waitForSelector('#state[data-bound="1"]', { timeout: 15000 });
    assert.equal(await pad.textContent('#slot'), '乙方（第三轮） · 请在下方签名');
    assert.equal(await pad.isHidden('#cover'), true);
    await markBaseline(screen, { paper: true });
    await fingerStroke(pad, 30);
    await waitForInk(screen, (n) => n[String(e)] > 300 && n[String(d)] === 0 && n.outside === 0);
    await shot(pad, 'pad-ux-08-back-to-signing');
    for (const page of [screen, pad]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});
