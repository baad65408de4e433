// Signatures that fill their box: the pad signs in an area of its slot box's shape, the pen is
// as wide on the big screen as the pad setting says, the stored signature is the box's size, a
// finished round takes no more ink, and the pad and screen buttons say what they do. Measured on
// a 1920×1080 big screen with portrait touch phones, from the canvases' pixels.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, launchBrowser, markBaseline, openPage, openPhone, openPhonePad, shot, startServer, touchPath,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const BOX = { width: 600, height: 300 };

async function openBigScreen(server, acid) {
  const screen = await openPage(browser, { width: 1920, height: 1080 });
  await screen.goto(`${server.base}/html/static/bigscreen.html?acid=${acid}#key=${KEY}`);
  await screen.waitForFunction(() => document.querySelector('#status')?.dataset.link === 'open'
    && Object.keys(window.screenDiagnostics()).length > 0);
  return screen;
}

// The pad page setting with `change` applied, saved through the management route (it wants every
// colour: unset ones get the pads' own text colour).
const SETTING_FIELDS = ['client_name_on', 'netstatus_on', 'backbutton_on', 'backbutton_border_on', 'backbutton_color', 'refreshbutton_on',
  'refreshbutton_border_on', 'refreshbutton_color', 'clearbutton_on', 'clearbutton_border_on', 'clearbutton_color', 'bg_img', 'switch_mode',
  'sign_mode', 'screen_pen_width'];
async function savePadSetting(server, change) {
  const setting = (await server.api('clientSetting/detail')).data;
  const plain = { backbutton_color: '#1f2933', clearbutton_color: '#1f2933', refreshbutton_color: '#1f2933' };
  const next = { ...setting, ...plain, ...change };
  await server.api('clientSetting/edit', { id: String(setting.id), ...Object.fromEntries(SETTING_FIELDS.map((k) => [k, String(next[k] ?? '')])) });
}

// A phone pad opened while the pad setting's screen_pen_width is `screenPenWidth`.
async function openPhonePadWithPen(server, padId, screenPenWidth) {
  await savePadSetting(server, { screen_pen_width: screenPenWidth });
  const pad = await openPhonePad(browser, server.base, padId);
  await savePadSetting(server, { screen_pen_width: '' });
  return pad;
}

// A straight finger stroke across the drawing area from `from` to `to` of its width.
const line = (pad, { from = 0.1, to = 0.9, row = 0.5, moves = 30, during } = {}) => touchPath(pad, moves,
  (i, box) => ({ x: box.x + box.width * (from + ((to - from) * i) / moves), y: box.y + box.height * row }), during);

// Every stroke the pad drew is on the screen, drawn and shown.
async function arrived(screen, pad, id) {
  const strokes = (await pad.evaluate(() => window.padDiagnostics())).strokes;
  await screen.waitForFunction(([slot, n]) => {
    const d = window.screenDiagnostics()[slot];
    return d.finished === n && !d.backlog;
  }, [id, strokes], { timeout: 15000 });
  await screen.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// The ink in a slot's box on the big screen's canvas, against the baseline: its horizontal extent
// (columns holding ink) and the line's thickness, the median over the middle of the extent of
// each column's ink, counted in whole pixels of the line's full colour.
const inkAcross = (screen, id) => screen.evaluate((slot) => {
  const [l, t, w, h] = window.screenDiagnostics()[slot].box;
  const c = document.getElementById('ink');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const base = window.baseline;
  const columns = [];
  let full = 0;
  for (let x = l; x < l + w; x++) {
    let [mass, peak] = [0, 0];
    for (let y = t; y < t + h; y++) {
      const i = (y * c.width + x) * 4;
      const v = Math.max(Math.abs(d[i] - base[i]), Math.abs(d[i + 1] - base[i + 1]), Math.abs(d[i + 2] - base[i + 2]));
      mass += v;
      peak = Math.max(peak, v);
    }
    columns.push({ x: x - l, mass, peak });
    full = Math.max(full, peak);
  }
  const inked = columns.filter((col) => col.peak > full / 4);
  if (!inked.length) return null;
  const [left, right] = [inked[0].x, inked.at(-1).x];
  const quarter = (right - left) / 4;
  const middle = columns.filter((col) => col.x > left + quarter && col.x < right - quarter).map((col) => col.mass / full).sort((a, b) => a - b);
  return { left, right, cover: (right - left + 1) / w, thickness: middle[middle.length >> 1] };
}, id);

const ratioOf = async (pad) => {
  const b = await pad.locator('#ink').boundingBox();
  return b.width / b.height;
};

test('a signature across the pad fills its box on the big screen, as thick as the setting says, and is stored at the box\'s size', async () => {
  const server = await startServer();
  try {
    const acid = await createActivity(server, '满框签名');
    const box = (left) => ({ left, top: 620, ...BOX });
    const ids = [
      await createPad(server, acid, '甲方', { colour: '#1d4ed8', ...box(200) }),
      await createPad(server, acid, '乙方', { colour: '#b42318', ...box(1100) }),
      await createPad(server, acid, '丙方', { width: 0, height: 0 }),
    ];
    await createRound(server, acid, '第一轮', 1, ids);
    const [a, b, free] = ids.map(String);
    const screen = await openBigScreen(server, acid);
    await markBaseline(screen);

    // Each pad's area: the box's shape with a box, the whole space without.
    const padA = await openPhonePad(browser, server.base, a);
    const padB = await openPhonePadWithPen(server, b, '6');
    const padFree = await openPhonePad(browser, server.base, free);
    for (const pad of [padA, padB]) {
      const ratio = await ratioOf(pad);
      assert.ok(Math.abs(ratio / (BOX.width / BOX.height) - 1) < 0.01, `area ${ratio.toFixed(3)} wide per high`);
    }
    const whole = await padFree.evaluate(() => [document.getElementById('ink').getBoundingClientRect(), document.getElementById('area').getBoundingClientRect()]
      .map((r) => [r.left, r.top, r.width, r.height]));
    whole[0].forEach((v, i) => assert.ok(Math.abs(v - whole[1][i]) <= 1, `no box: ${JSON.stringify(whole)}`));
    assert.ok(await padA.isVisible('#hint'));
    await shot(padA, 'fill-00-pad-ready');

    // Across 80% of the area, at the default pen and at 6%.
    await line(padA, { during: async (i) => { if (i === 20) await shot(padA, 'fill-01-pad-mid-signature'); } });
    assert.equal(await padA.isVisible('#hint'), false, 'the hint stays once ink starts');
    await line(padB);
    await arrived(screen, padA, a);
    await arrived(screen, padB, b);
    await shot(screen, 'fill-02-bigscreen-live');
    const [inkA, inkB] = [await inkAcross(screen, a), await inkAcross(screen, b)];
    console.log(`default pen: ${(inkA.cover * 100).toFixed(1)}% of the box's width, ${inkA.thickness.toFixed(1)} px thick; `
      + `at 6%: ${(inkB.cover * 100).toFixed(1)}%, ${inkB.thickness.toFixed(1)} px; pads' pens ${JSON.stringify([
        (await padA.evaluate(() => window.padDiagnostics())).pen, (await padB.evaluate(() => window.padDiagnostics())).pen])}`);
    for (const ink of [inkA, inkB]) assert.ok(ink.cover >= 0.7, `the stroke covers ${(ink.cover * 100).toFixed(1)}% of the box's width`);
    assert.ok(inkA.thickness >= 4, `the line is ${inkA.thickness.toFixed(1)} px thick`);
    // The widest line is 3% or 6% of the box's height: a stroke at one speed scales with it.
    assert.ok(inkA.thickness <= 0.03 * BOX.height + 1, `${inkA.thickness.toFixed(1)} px, over 3% of the box`);
    assert.ok(inkB.thickness / inkA.thickness > 1.7 && inkB.thickness / inkA.thickness < 2.3, `6% against 3%: ${inkB.thickness} / ${inkA.thickness}`);

    // The stored signatures are the box's size and show where the live ink was.
    await screen.click('#over'); // 丙方 unsigned: the harness accepts the question
    await screen.waitForSelector('.notice.ok >> text=签约完成');
    await screen.waitForFunction((slots) => slots.every((id) => window.screenDiagnostics()[id].stored), [a, b]);
    await screen.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    for (const [id, live] of [[a, inkA], [b, inkB]]) {
      const path = (await server.api('contractClient/detail', { id })).data.sign_img;
      const size = await screen.evaluate((src) => new Promise((resolve, reject) => {
        const img = new Image();
        img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
        img.onerror = reject;
        img.src = src;
      }), `/${path}`);
      assert.deepEqual(size, [BOX.width, BOX.height]);
      const stored = await inkAcross(screen, id);
      for (const edge of ['left', 'right']) assert.ok(Math.abs(stored[edge] - live[edge]) <= 2, `${edge}: ${JSON.stringify([stored, live])}`);
    }
    await shot(screen, 'fill-03-bigscreen-stored');
    for (const page of [screen, padA, padB, padFree]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

test('the pen\'s width follows screen_pen_width: a share of the box\'s height, default 3, kept between 0.5 and 10', async () => {
  const server = await startServer();
  try {
    const page = await openPage(browser);
    await page.goto(`${server.base}/html/static/pad.html`);
    const cases = [
      { setting: undefined, percent: 3 }, { setting: '', percent: 3 }, { setting: 'abc', percent: 3 }, { setting: '0', percent: 3 },
      { setting: '-2', percent: 3 }, { setting: '5', percent: 5 }, { setting: ' 4.5% ', percent: 4.5 }, { setting: '0.1', percent: 0.5 },
      { setting: '80', percent: 10 },
    ];
    // [area, box, zoom]: a pad area of the box's shape, the whole of a portrait phone, a zoomed slot.
    const shapes = [[[354, 177], [200, 620, 600, 300], '0'], [[374, 736], [200, 620, 600, 300], '0'], [[354, 177], [0, 0, 600, 300], '2']];
    const got = await page.evaluate(async ([all, areas]) => {
      const { fitOf, penWidths, screenPenPercent } = await import('/html/static/ceremony/ink.js');
      return all.map((c) => {
        const percent = screenPenPercent(c.setting);
        // The widest line on the screen (a width is the pen's radius), in percent of the box's height.
        const lines = areas.map(([area, box, zoom]) => {
          const [min, max] = penWidths(area, box, zoom, percent);
          return { screen: (200 * max * fitOf(area, box, zoom)) / box[3], thin: min / max };
        });
        return { ...c, got: percent, lines };
      });
    }, [cases, shapes]);
    for (const c of got) {
      assert.equal(c.got, c.percent, `screen_pen_width ${JSON.stringify(c.setting)}`);
      for (const l of c.lines) {
        assert.ok(Math.abs(l.screen - c.percent) < 0.02 * c.percent, `${JSON.stringify(c.setting)}: ${JSON.stringify(l)}`);
        assert.ok(Math.abs(l.thin - 0.6) < 0.02, JSON.stringify(l));
      }
    }
  } finally {
    await server.stop();
  }
});

test('a pad on a finished round says so and takes no ink; the screen says why a round button is off', async () => {
  const server = await startServer();
  try {
    const acid = await createActivity(server, '已签轮次');
    const slots = [await createPad(server, acid, '甲方', { left: 200, top: 620, ...BOX }), await createPad(server, acid, '乙方', { left: 200, top: 620, ...BOX })];
    await createRound(server, acid, '第一轮', 1, [slots[0]]);
    await createRound(server, acid, '第二轮', 2, [slots[1]]);
    const a = String(slots[0]);
    const screen = await openBigScreen(server, acid);
    const dialogs = [];
    screen.on('dialog', (d) => dialogs.push(d.message())); // the harness accepts them
    const edge = () => screen.evaluate(() => ({
      hint: document.getElementById('edge').hidden ? '' : document.getElementById('edge').textContent,
      prev: document.getElementById('prev').title,
      next: document.getElementById('next').title,
    }));
    assert.deepEqual(await edge(), { hint: '已是第一轮', prev: '已是第一轮', next: '' });

    const pad = await openPhonePad(browser, server.base, a);
    await line(pad);
    await arrived(screen, pad, a);
    await screen.click('#over');
    await screen.waitForSelector('.notice.ok >> text=签约完成');
    await screen.click('#next');
    await screen.waitForFunction(() => document.getElementById('title').textContent.includes('第二轮'));
    assert.deepEqual(await edge(), { hint: '已是最后一轮', prev: '', next: '已是最后一轮' });
    await shot(screen, 'fill-04-bigscreen-last-round');

    // Back to the finished round: the pad follows, says so, and a stroke sends nothing.
    await screen.click('#prev');
    await screen.waitForFunction((id) => window.screenDiagnostics()[id]?.stored, a);
    await pad.waitForFunction(() => document.getElementById('slot').textContent === '甲方 · 已签署');
    await pad.waitForSelector('#cover .banner >> text=本轮已签署');
    // Its ink of the round is gone with the round change: the stored signature stands in for it.
    await pad.waitForFunction(() => {
      const img = document.getElementById('stored');
      return !img.hidden && img.complete && img.naturalWidth > 0;
    });
    await shot(pad, 'fill-05-pad-finished');
    const before = [await pad.evaluate(() => window.padDiagnostics().strokes), (await screen.evaluate(() => window.screenDiagnostics()))[a]];
    await line(pad, { row: 0.3 });
    await screen.waitForTimeout(500);
    const now = [await pad.evaluate(() => window.padDiagnostics().strokes), (await screen.evaluate(() => window.screenDiagnostics()))[a]];
    assert.equal(now[0], before[0], 'the pad took ink');
    assert.deepEqual([now[1].ignored, now[1].stored], [before[1].ignored, true], 'ink reached the screen');
    assert.equal(await pad.isVisible('#hint'), false);

    // Signing again takes 重签本轮, asked first; then the pad is open for ink.
    await screen.click('#reset');
    await pad.waitForSelector('#hint', { state: 'visible' });
    assert.equal(await pad.isVisible('#stored'), false);
    assert.deepEqual(dialogs, ['重新开始本轮？所有签名会被清除。']);
    await line(pad);
    await arrived(screen, pad, a);
    for (const page of [screen, pad]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

test('the pad shows 刷新 as the pad setting has it, in its colour, and it reloads the page', async () => {
  const server = await startServer();
  try {
    const acid = await createActivity(server, '刷新按钮');
    const slot = await createPad(server, acid, '甲方', { left: 200, top: 620, ...BOX });
    await createRound(server, acid, '第一轮', 1, [slot]);
    const screen = await openBigScreen(server, acid); // the pads wait for a screen to open the round
    const cases = [
      { change: { refreshbutton_on: '0' }, shown: false },
      { change: { refreshbutton_on: '1', refreshbutton_border_on: '0', refreshbutton_color: '#c2410c' }, shown: true, look: ['rgb(194, 65, 12)', 'none'] },
    ];
    for (const c of cases) {
      await savePadSetting(server, c.change);
      const pad = await openPhonePad(browser, server.base, String(slot));
      assert.equal(await pad.isVisible('#refresh'), c.shown, JSON.stringify(c.change));
      if (c.shown) {
        assert.deepEqual(await pad.evaluate(() => {
          const s = getComputedStyle(document.getElementById('refresh'));
          return [s.color, s.borderTopStyle];
        }), c.look);
        await shot(pad, 'fill-06-pad-refresh');
        await pad.evaluate(() => { window.beforeReload = true; });
        await pad.click('#refresh');
        await pad.waitForFunction(() => !window.beforeReload);
        await pad.waitForSelector('#state[data-bound="1"]');
      }
      assert.deepEqual(pad.errors, []);
      await pad.context().close();
    }
    assert.deepEqual(screen.errors, []);
  } finally {
    await server.stop();
  }
});
