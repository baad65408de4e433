// What any client with the key can do to the pages: a raw WebSocket client floods a pad slot
// with pieces no pen makes and the screen with fireworks, and stored image paths point at API
// routes or other hosts. The big screen must keep its frames coming: each frame's drawing stays
// within its budget however much arrives (where the floods once froze it for seconds; see
// assertBoundedWork), legit pads must keep signing, and the console must request nothing but
// uploaded files. The frame gaps themselves are printed as a benchmark (scripts/page-bench),
// never asserted: they measure the machine as much as the page.
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  KEY, shotsDir, createActivity, createPad, createRound, fingerStroke, launchBrowser, openPage, openPhonePad, openScreen, shot,
  startServer,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const write = (clientId, data) => ({ route: { class: 'ContractH5', type: 'write' }, client_id: clientId, data });

// An activity with one round of two slots side by side: the hostile client takes the first.
async function setUp(server) {
  const acid = await createActivity(server, '压力测试');
  const pads = [await createPad(server, acid, '甲方', { left: 160 }), await createPad(server, acid, '乙方', { left: 1120 })];
  return { acid, pads, round: await createRound(server, acid, '第一轮', 1, pads) };
}


// A WebSocket client with the key and nothing else: frames encrypted as every client does, sent
// from a page of the server's origin that runs no ceremony code.
async function openRawClient(base) {
  const page = await openPage(browser);
  await page.goto(`${base}/favicon.ico`);
  await page.evaluate(async (key) => {
    const { makeCipher } = await import('/html/static/shared/cipher.js');
    const cipher = makeCipher(key);
    const ws = new WebSocket(`ws://${location.host}/contract`);
    await new Promise((resolve, reject) => { ws.onopen = resolve; ws.onerror = reject; });
    window.replies = [];
    ws.onmessage = (e) => {
      try { window.replies.push(JSON.parse(cipher.decrypt(e.data))); } catch { /* a pong */ }
    };
    window.sendRaw = (message) => {
      const text = JSON.stringify(message);
      // The server closes a connection on a longer frame: every message must be one it takes.
      if (new TextEncoder().encode(text).length > 1535) throw new Error(`a message of ${text.length} bytes`);
      ws.send(cipher.encrypt(text));
    };
    // Sends the messages given to prepare(), `gapMs` apart (0: all at once); prepared first so
    // that handing them over costs nothing while the screen is measured.
    window.prepare = (messages) => { window.pending = messages; };
    window.sendAll = async (gapMs) => {
      for (const m of window.pending) {
        window.sendRaw(m);
        if (gapMs) await new Promise((r) => setTimeout(r, gapMs));
      }
    };
  }, KEY);
  return page;
}

// A raw client holding the slot `padId`, as any pad page can.
async function openRawPad(base, padId) {
  const raw = await openRawClient(base);
  await raw.evaluate((id) => window.sendRaw({ route: { class: 'ContractH5', type: 'bindClient' }, client_id: id }), padId);
  await raw.waitForFunction(() => window.replies.some((r) => r.route?.type === 'bindClient'));
  assert.equal(await raw.evaluate(() => window.replies.find((r) => r.route?.type === 'bindClient').code), 0);
  return raw;
}

// Gaps between the big screen's animation frames, and its drawing work, from now until
// stopFrames().
const startFrames = (screen) => screen.evaluate(() => {
  window.frameWork(); // counted from here
  const gaps = [];
  let last = 0;
  let on = true;
  const tick = (t) => {
    if (!on) return;
    if (last) gaps.push(t - last);
    last = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  window.stopFrames = () => { on = false; return gaps; };
});
async function stopFrames(screen, name) {
  const { gaps, work } = await screen.evaluate(() => ({ gaps: window.stopFrames(), work: window.frameWork() }));
  const sorted = [...gaps].sort((x, y) => x - y);
  const row = {
    scenario: name,
    frames: gaps.length,
    median: Math.round(sorted[Math.floor(sorted.length / 2)] || 0),
    longest: Math.round(sorted.at(-1) || 0),
    over100: gaps.filter((g) => g > 100).length,
    ...work,
  };
  // The benchmark's row (scripts/page-bench prints the table).
  fs.mkdirSync(shotsDir, { recursive: true });
  fs.appendFileSync(path.join(shotsDir, 'frame-gaps.jsonl'), `${JSON.stringify(row)}\n`);
  return row;
}

// The page's own bounds: one frame draws its budget of dabs and at most one whole curve more,
// keeps at most MAX_BURSTS fireworks in the air, and plays one show at a time; a flood of new
// pad areas makes a new drawing layer at most about once a second per slot.
let limits;
async function assertBoundedWork(screen, work, { seconds = 0 } = {}) {
  limits ??= await screen.evaluate(async () => {
    const sheet = await import('/html/static/ceremony/sheet.js');
    const ink = await import('/html/static/ceremony/ink.js');
    const fx = await import('/html/static/ceremony/fireworks.js');
    return { frame: sheet.FRAME_BUDGET + ink.MAX_WHOLE_CURVE, bursts: fx.MAX_BURSTS };
  });
  assert.ok(work.maxDabs <= limits.frame, `a frame drew ${work.maxDabs} dabs (bound ${limits.frame})`);
  assert.ok(work.maxInAir <= limits.bursts, `${work.maxInAir} bursts in the air at once`);
  if (seconds) assert.ok(work.layers <= 2 * (seconds + 1), `${work.layers} drawing layers made in ${seconds} s`);
}

// A piece of a stroke whose points jump between the origin and (10000, 10000) px, far outside
// any pad, every one a full crossing.
function zigzag(key, from, count, area) {
  const p = [];
  for (let j = from; j < from + count; j++) p.push(...(j % 2 ? [100000, 100000] : [0, 0]), j, 0);
  return { k: key, i: from, p, c: '#ff0000', w: [1.2, 3.6], v: area };
}

// A piece of an ordinary small wiggle, four points.
function wiggle(key, from, area) {
  const p = [];
  for (let j = from; j < from + 4; j++) p.push(Math.round(20000 + 3000 * Math.cos(j / 5)), Math.round(20000 + 3000 * Math.sin(j / 5)), j * 16, 50);
  return { k: key, i: from, p, c: '#ff0000', w: [1.2, 3.6], v: area };
}

describe('a hostile client cannot freeze the big screen', () => {
  let server;
  let c;
  before(async () => {
    server = await startServer();
    c = await setUp(server);
    const fw = (await server.api('fireworksSetting/detail')).data;
    await server.api('fireworksSetting/edit', { id: String(fw.id), show_on: '1', speed: '30', loop_num: '2' });
  });
  after(async () => { await server?.stop(); });

  const scenarios = [
    {
      name: 'zigzag pieces far outside the pad, while a phone signs in the other slot',
      shot: 'hostile-01-zigzag',
      messages: (id) => [
        // Two full pieces of the same open stroke: 83 crossings each.
        ...[0, 83].map((i) => write(id, zigzag('evil.1', i, 83, [1280, 800]))),
        // Pieces small enough to pass one by one, many of them, for another open stroke.
        ...Array.from({ length: 40 }, (_, n) => write(id, zigzag('evil.2', n * 12, 12, [1280, 800]))),
        // Crossings of the largest area a piece may declare: curves too long for one frame.
        ...Array.from({ length: 6 }, (_, n) => write(id, zigzag('evil.3', n * 8, 8, [10000, 10000]))),
      ],
      gapMs: 20,
      legitPad: true,
    },
    {
      name: 'pieces that change the pad area every time',
      shot: 'hostile-02-area',
      messages: (id) => Array.from({ length: 60 }, (_, n) => write(id, wiggle('evil.4', n * 4, n % 2 ? [4095, 4095] : [4096, 4096]))),
      gapMs: 16,
      keepsAll: 240,
    },
    {
      name: '300 fireworks in a burst',
      shot: 'hostile-03-fireworks',
      messages: (id, acid) => Array.from({ length: 300 }, () => ({ route: { class: 'ContractPc', type: 'showFireworks' }, acid })),
      gapMs: 2, // some 400 a second: sent in one go they cost the server and sender themselves a frame
      watchMs: 4000,
      fireworks: true,
    },
  ];

  for (const s of scenarios) {
    test(s.name, async () => {
      const [a, b] = c.pads;
      const screen = await openScreen(browser, server.base, c.acid);
      await screen.waitForTimeout(500); // the fireworks setting is read
      // The server kept what the scenarios before sent: it comes back and is drawn before the measure.
      await screen.waitForFunction(() => window.catchUpDiagnostics().ended >= 1
        && Object.values(window.screenDiagnostics()).every((d) => !d.backlog), null, { timeout: 120000 });
      const kept = (await screen.evaluate(() => window.screenDiagnostics()))[a].points;
      const raw = await openRawPad(server.base, a);
      const pad = s.legitPad ? await openPhonePad(browser, server.base, b) : null;
      await raw.evaluate((messages) => window.prepare(messages), s.messages(a, c.acid));
      await screen.waitForTimeout(300);
      await startFrames(screen);
      const started = Date.now();
      const sending = raw.evaluate((gapMs) => window.sendAll(gapMs), s.gapMs);
      if (pad) await fingerStroke(pad, 40);
      await sending;
      if (s.fireworks) {
        // The show plays (the cap leaves one): read on a small copy, seldom, to stay out of the measure.
        await screen.waitForFunction(() => {
          const small = document.createElement('canvas');
          small.width = 96;
          small.height = 54;
          const g = small.getContext('2d');
          g.drawImage(document.getElementById('fx'), 0, 0, 96, 54);
          return g.getImageData(0, 0, 96, 54).data.some((v, i) => i % 4 === 3 && v > 0);
        }, null, { timeout: 120000, polling: 250 });
      }
      await screen.waitForTimeout(s.watchMs || 1000);
      // Whatever was taken is drawn before the measure ends.
      await screen.waitForFunction(() => Object.values(window.screenDiagnostics()).every((d) => !d.backlog),
        null, { timeout: 120000, polling: 100 });
      const measured = await stopFrames(screen, s.name);
      console.log(`${s.name}: ${JSON.stringify(measured)}`);
      await screen.keyboard.press('o');
      await shot(screen, s.shot);
      await assertBoundedWork(screen, measured, { seconds: Math.ceil((Date.now() - started) / 1000) });
      // However many shows are asked for, one plays at a time, a dozen bursts each.
      if (s.fireworks) assert.ok(measured.shows === 1 && measured.bursts <= 12, `${measured.shows} shows, ${measured.bursts} bursts`);

      const diag = (await screen.evaluate(() => window.screenDiagnostics()));
      if (s.legitPad) {
        // The phone's stroke arrived whole and was drawn, the flood in the next slot aside.
        const drawn = await pad.evaluate(() => window.padDiagnostics());
        assert.deepEqual([diag[b].strokes, diag[b].finished, diag[b].points], [1, 1, drawn.points]);
        assert.ok(drawn.points > 20, `only ${drawn.points} points drawn`);
        await shot(pad, 'hostile-04-phone');
        assert.deepEqual(pad.errors, []);
        // The operator sees how much of the flood was left out.
        const dropped = Number(await screen.textContent(`#slots tr[data-pad="${a}"] td.dropped`));
        assert.ok(dropped >= 2 && diag[a].points > 0, `${dropped} pieces shown as dropped, ${diag[a].points} points taken`);
        assert.equal(await screen.textContent(`#slots tr[data-pad="${b}"] td.dropped`), '0');
        await pad.context().close();
      }
      if (s.keepsAll) assert.equal(diag[a].points - kept, s.keepsAll, 'pieces of a legit size were lost');
      assert.deepEqual(screen.errors, []);
      await raw.context().close();
      await screen.context().close();
    });
  }
});

test('a round whose kept ink is a flood comes back at once without freezing the screen', async () => {
  const server = await startServer();
  try {
    const c = await setUp(server);
    const [a] = c.pads;
    // A second round to leave for and come back from: the return asks for the first one's ink.
    const other = await createPad(server, c.acid, '丙方', { colour: '#111111', left: 160 });
    await createRound(server, c.acid, '第二轮', 2, [other]);
    const screen = await openScreen(browser, server.base, c.acid);
    const raw = await openRawPad(server.base, a);
    // 3,000 pieces of full crossings as costly as one piece may be, a few areas, kept by the
    // server however much of it the live screen left out; then big pieces until the server
    // keeps no more of the slot.
    const flood = [
      ...Array.from({ length: 3000 }, (_, n) => write(a,
        zigzag(`flood.${n % 60}`, Math.floor(n / 60) * 12, 12, [[1280, 800], [4096, 4096], [390, 700]][n % 3]))),
      ...Array.from({ length: 700 }, (_, n) => write(a, zigzag(`flood.big.${n % 20}`, Math.floor(n / 20) * 83, 83, [1280, 800]))),
    ];
    await raw.evaluate((messages) => window.prepare(messages), flood);
    await raw.evaluate(() => window.sendAll(2));
    await screen.click('#next');
    await screen.waitForFunction(() => document.getElementById('title').textContent.includes('第二轮'));
    await startFrames(screen);
    await screen.click('#prev');
    await screen.waitForFunction(() => window.catchUpDiagnostics().ended >= 3 // the opening, 第二轮, 第一轮
      && Object.values(window.screenDiagnostics()).every((d) => !d.backlog), null, { timeout: 120000, polling: 100 });
    const measured = await stopFrames(screen, 'a flood of kept ink caught up');
    const d = (await screen.evaluate(() => window.screenDiagnostics()))[a];
    const { count, full } = (await screen.evaluate(() => window.catchUpDiagnostics())).last;
    console.log(`flood caught up: ${count} pieces kept by the server, ${d.caughtUp} taken, ${d.dropped} dropped, ${d.points} points; frames ${JSON.stringify(measured)}`);
    assert.ok(count > 3000 && d.caughtUp === count, `${count} pieces sent back, ${d.caughtUp} taken`);
    assert.deepEqual(full, [Number(a)]);
    // The operator sees that the server keeps no more of the slot.
    await screen.keyboard.press('o');
    await screen.waitForSelector(`#slots tr[data-pad="${a}"] td.journal.warn >> text=已满`);
    await shot(screen, 'hostile-07-flood-caught-up');
    assert.ok(d.dropped > 0 && d.points > 0, 'the flood was neither bounded nor drawn');
    await assertBoundedWork(screen, measured);
    assert.deepEqual(screen.errors, []);
  } finally {
    await server.stop();
  }
});

test('a legit signature looks exactly as signature_pad draws it, however its pieces arrive', async () => {
  const server = await startServer();
  try {
    const page = await openPage(browser);
    await page.goto(`${server.base}/html/static/pad.html`);
    const result = await page.evaluate(async () => {
      const { Sheet, drawPending } = await import('/html/static/ceremony/sheet.js');
      const { drawingOnly, groupOf, pieceOf, readPiece } = await import('/html/static/ceremony/ink.js');
      const area = [600, 700];
      // Three strokes of a signature apart from each other, with pressure, one of them a dot.
      const strokes = [0, 1, 2].map((n) => {
        const count = n === 2 ? 1 : 160;
        const points = Array.from({ length: count }, (_, i) => ({
          x: 60 + n * 190 + 50 * Math.sin(i / 9) + i * 0.3, y: 300 + 140 * Math.cos(i / (7 + n)), time: 1000 + i * 16 + (i % 5), pressure: 0.3 + (i % 7) / 10,
        }));
        return { key: `p.${n}`, color: '#1d4ed8', width: [1.2, 3.6], points, ended: true };
      });
      // Every stroke in pieces of about 300 bytes; the first one is lost and resent with the rest.
      const pieces = [];
      for (const stroke of strokes) {
        for (let from = 0; ;) {
          const { data, next } = pieceOf(stroke, from, area, (d) => JSON.stringify(d).length, 300);
          pieces.push(readPiece(JSON.parse(JSON.stringify(data))));
          if (next >= stroke.points.length) break;
          from = next;
        }
      }
      const sheet = new Sheet({ id: 1, pen_color: '' });
      const box = [0, 0, 640, 360];
      for (const piece of [...pieces.slice(1), ...pieces]) {
        sheet.take(piece, box, performance.now());
        drawPending([sheet], 400); // a small budget: the drawing goes on over many frames
      }
      while (drawPending([sheet])) { /* until all is drawn */ }

      // The same points, as the pad and signature_pad's fromData draw them.
      const groups = pieces.filter((p, i, all) => all.findIndex((q) => q.key === p.key) === i).map((p) => {
        const all = pieces.filter((q) => q.key === p.key).flatMap((q) => q.points);
        return groupOf({ color: p.color, width: p.width, points: all });
      });
      const same = (a, b) => {
        const x = a.getContext('2d').getImageData(0, 0, a.width, a.height).data;
        const y = b.getContext('2d').getImageData(0, 0, b.width, b.height).data;
        let ink = 0;
        for (let i = 0; i < x.length; i++) {
          if (x[i] !== y[i]) return { differs: i, ink };
          if (i % 4 === 3 && x[i]) ink += 1;
        }
        return { differs: -1, ink, size: [a.width, a.height, b.width, b.height] };
      };
      // The live view, against fromData on a canvas of the same size and scale.
      const shown = sheet.shown();
      const live = document.createElement('canvas');
      live.width = shown.canvas.width;
      live.height = shown.canvas.height;
      const scale = shown.w / area[0];
      live.getContext('2d').scale(scale, scale);
      drawingOnly(live).fromData(groups);
      // The finished PNG, the box's size, against fromData placed in the box as the screen shows it.
      const png = await createImageBitmap(await sheet.toPng(box));
      const reference = document.createElement('canvas');
      [reference.width, reference.height] = [box[2], box[3]];
      const at = sheet.placement(box, area);
      reference.getContext('2d').setTransform(at.fit, 0, 0, at.fit, at.x, at.y);
      drawingOnly(reference).fromData(groups);
      const decoded = document.createElement('canvas');
      decoded.width = png.width;
      decoded.height = png.height;
      decoded.getContext('2d').drawImage(png, 0, 0);
      return { live: same(shown.canvas, live), png: same(decoded, reference), pieces: pieces.length };
    });
    assert.ok(result.pieces > 20, `${result.pieces} pieces`);
    assert.equal(result.live.differs, -1, `the live view differs at byte ${result.live.differs}`);
    assert.equal(result.png.differs, -1, `the PNG differs at byte ${result.png.differs}`);
    assert.deepEqual(result.png.size, [640, 360, 640, 360], 'the PNG is not the box\'s size');
    assert.ok(result.live.ink > 1000 && result.png.ink > 1000, JSON.stringify(result));
    assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

// Every request a page makes, to check what stored paths made it load.
function recordRequests(page) {
  const seen = [];
  page.on('request', (r) => seen.push({ url: new URL(r.url()), type: r.resourceType() }));
  return seen;
}

test('stored image paths that are not uploaded files show as invalid and are never requested', async () => {
  const server = await startServer();
  try {
    const { acid, pads } = await setUp(server);
    const maker = await openPage(browser);
    const png = Buffer.from((await maker.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 320; c.height = 180;
      const g = c.getContext('2d');
      g.fillStyle = '#c2410c'; g.fillRect(0, 0, 320, 180);
      return c.toDataURL('image/png');
    })).split(',')[1], 'base64');
    await maker.context().close();
    const form = new FormData();
    form.append('img', new Blob([png], { type: 'image/png' }), 'good.png');
    const good = (await (await fetch(`${server.base}/api/v1/manage/contract/upload/img`, { method: 'POST', body: form })).json()).data.path;
    assert.match(good, /^upload\/.+\.png$/);

    // What a guest can store: the contract image of a round through the screen's "over", here
    // an API route that stops the server and another host; the others through the API.
    const first = (await server.api('contractRound/getList', { acid: String(acid), page: '1', limit: '10' })).data[0].id;
    const second = (await server.apiEncrypted('contractRound/edit',
      { acid, sort: 2, round_name: '第二轮', client_ids: pads, bg_img: good })).data.id;
    await server.apiEncrypted('contractRound/edit', { acid, id: String(first), sort: 1, round_name: '第一轮', client_ids: pads, bg_img: '/host/x.png' });
    await server.api('active/uploadImg', { acid: String(acid), img: 'upload/../api/v1/manage/contract/user/exit' });
    const raw = await openRawClient(server.base);
    const stored = { [first]: 'api/v1/manage/contract/user/exit', [second]: '//host/y.png' };
    for (const [id, path] of Object.entries(stored)) {
      await raw.evaluate((m) => window.sendRaw(m), { route: { class: 'ContractPc', type: 'over' }, acid, round_id: Number(id), contract_img: path, sign_img_arr: [] });
    }
    for (let i = 0; i < 50; i++) {
      const rounds = (await server.api('contractRound/getList', { acid: String(acid), page: '1', limit: '10' })).data;
      if (rounds.every((r) => r.contract_img === stored[r.id])) break;
      await new Promise((r) => setTimeout(r, 100));
    }

    const page = await openPage(browser);
    const requests = recordRequests(page);
    await page.goto(`${server.base}/html`);
    await page.evaluate((k) => localStorage.setItem('contract.console.key', k), KEY);
    await page.reload();
    await page.click(`tr[data-acid="${acid}"] >> button:text-is("场次")`);
    await page.waitForSelector(`tr[data-round="${second}"]`);
    await page.waitForTimeout(500);
    const base = new URL(server.base);
    const strayRequests = (seen) => seen.filter((r) => r.url.host !== base.host || r.url.pathname.includes('user/exit')
      || (['image', 'media'].includes(r.type) && !r.url.pathname.startsWith('/upload/'))).map((r) => r.url.href);
    assert.deepEqual(strayRequests(requests), []);
    // The uploaded background still shows, as its thumbnail; the others as invalid.
    await page.waitForFunction(() => [...document.querySelectorAll('tr[data-round] img.thumb')]
      .some((img) => img.src.includes('/upload/thumb_') && img.complete && img.naturalWidth > 0));
    assert.equal(await page.locator('tr[data-round] .thumb.invalid').count(), 3);
    assert.equal(await page.textContent(`tr[data-round="${first}"] .thumb.invalid`), '无效图片地址');
    await shot(page, 'hostile-05-console-invalid-paths');

    // The shared rule itself, case by case.
    const rule = await page.evaluate(async () => {
      const { uploadUrl, uploadThumbUrl } = await import('/html/static/shared/upload_url.js');
      const cases = ['upload/a/x.png', '/upload/x.png', 'upload/签约.png', '', null, 42, '/host/x.png', '//host/x.png',
        '\\\\host\\x.png', 'http://evil.example/upload/x.png', 'javascript:alert(1)', 'api/v1/manage/contract/user/exit',
        'upload/../api/x', 'upload/%2e%2e/api/x', 'upload/..%2fapi', 'upload/x.png?y=1', 'upload/x.png#y', 'upload\\x.png',
        'uploads/x.png', 'upload/', 'upload//x.png'];
      return Object.fromEntries(cases.map((c) => [String(c), [uploadUrl(c), uploadThumbUrl(c)]]));
    });
    assert.deepEqual(rule['upload/a/x.png'], ['/upload/a/x.png', '/upload/a/thumb_x.png']);
    assert.deepEqual(rule['/upload/x.png'], ['/upload/x.png', '/upload/thumb_x.png']);
    assert.equal(rule['upload/签约.png'][0], '/upload/%E7%AD%BE%E7%BA%A6.png');
    for (const [path, urls] of Object.entries(rule)) {
      if (!/^\/?upload\/(a\/x|x|签约)\.png$/.test(path)) assert.deepEqual(urls, ['', ''], path);
    }

    // The big screen on the round whose background points at another host says so.
    const screen = await openPage(browser, { width: 1600, height: 900 });
    const screenRequests = recordRequests(screen);
    await screen.goto(`${server.base}/html/static/bigscreen.html?acid=${acid}#key=${KEY}`);
    await screen.waitForSelector('#notice >> text=背景图片地址无效');
    await shot(screen, 'hostile-06-bigscreen-invalid-background');

    // Nothing but uploaded files was loaded as an image, no other host was asked for anything,
    // and the server is still there.
    await page.click('header.top >> button:text-is("活动")');
    await page.waitForSelector(`tr[data-acid="${acid}"] .thumb.invalid`);
    assert.deepEqual(strayRequests([...requests, ...screenRequests]), []);
    assert.ok(requests.some((r) => r.url.pathname === `/${good.replace(/([^/]+)$/, 'thumb_$1')}`));
    await server.api('active/getList', { page: '1', limit: '1' });
    for (const p of [page, screen]) assert.deepEqual(p.errors, []);
  } finally {
    await server.stop();
  }
});
