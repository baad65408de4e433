// A whole ceremony in Chromium: one big-screen tab and two pad tabs on the real server, strokes
// drawn with synthetic pointer events and checked on the big screen's canvas pixel by pixel.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, launchBrowser, markBaseline, openPage, openScreen, padInk, shot, startCutter, startServer, uploadBackground,
  waitForInk,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });


// An activity with two rounds of two pads each; the pads of round one have boxes side by side.
async function setUp(server, { background = '' } = {}) {
  const acid = await createActivity(server, '年度签约仪式');
  const pad = (name, colour, left) => createPad(server, acid, name, { colour, left });
  const first = [await pad('甲方', '#1d4ed8', 160), await pad('乙方', '#b42318', 1120)];
  const second = [await pad('丙方', '#111111', 160), await pad('丁方', '#111111', 1120)];
  return {
    acid, first, second,
    rounds: [await createRound(server, acid, '第一轮', 1, first, background), await createRound(server, acid, '第二轮', 2, second)],
  };
}


// A pad opened from its slot's link, with the slot's token as its QR code carries it.
async function openPad(base, padId) {
  const manage = async (route, params) => (await (await fetch(`${base}/api/v1/manage/contract/${route}?${new URLSearchParams(params)}`)).json()).data;
  const round = (await manage('contractClient/detail', { id: String(padId) })).round_id;
  const token = (await manage('contractClient/tokens', { round_id: String(round) })).find((t) => Number(t.client_id) === Number(padId)).token;
  const pad = await openPage(browser, { width: 900, height: 600 });
  await pad.goto(`${base}/html/static/pad.html?client=${padId}#key=${KEY}&t=${token}`);
  await pad.waitForSelector('#state[data-bound="1"]');
  return pad;
}

// A zigzag across the middle of the pad's drawing area, one pointer move every 20 ms.
async function drawZigzag(pad, { moves = 24, during } = {}) {
  const box = await pad.locator('#ink').boundingBox();
  const x0 = box.x + box.width * 0.2;
  const y0 = box.y + box.height * 0.5;
  await pad.mouse.move(x0, y0);
  await pad.mouse.down();
  for (let i = 1; i <= moves; i++) {
    await pad.mouse.move(x0 + (box.width * 0.6 * i) / moves, y0 + (i % 2 ? -1 : 1) * box.height * 0.2);
    await pad.waitForTimeout(20);
    if (during) await during(i);
  }
  await pad.mouse.up();
}

// Under the event switch: the screen and console on this machine, pads bound before they draw.
test('a whole ceremony: two pads sign live, clear, redraw, finish and move on', async () => {
  const server = await startServer({ env: { EVENT_LOCKDOWN: '1' } });
  try {
    const c = await setUp(server, { background: await uploadBackground(browser, server) });
    const screen = await openScreen(browser, server.base, c.acid);
    // The round's background is drawn: its golden frame at the left edge.
    await screen.waitForFunction(() => {
      const [r, g, b] = document.getElementById('ink').getContext('2d').getImageData(45, 540, 1, 1).data;
      return r > 150 && g > 100 && b < 60;
    });
    const [padA, padB] = [await openPad(server.base, c.first[0]), await openPad(server.base, c.first[1])];
    await screen.keyboard.press('o');
    await screen.waitForFunction(() => document.querySelectorAll('#slots td.on').length === 2);
    await markBaseline(screen);

    await drawZigzag(padA);
    await drawZigzag(padB);
    const [a, b] = c.first.map(String);
    const counts = await waitForInk(screen, (n) => n[a] > 500 && n[b] > 500);
    assert.equal(counts.outside, 0, 'ink outside the pads\' boxes');
    await shot(screen, 'ceremony-01-bigscreen-live');
    await shot(padA, 'ceremony-02-pad-signed');

    // Both pads' strokes arrived whole: one finished stroke each, every point.
    const diag = await screen.evaluate(() => window.screenDiagnostics());
    for (const [pad, id] of [[padA, a], [padB, b]]) {
      const drawn = await pad.evaluate(() => window.padDiagnostics());
      assert.deepEqual([diag[id].strokes, diag[id].finished, diag[id].points], [1, 1, drawn.points]);
      assert.equal(drawn.drops, 0, 'a frame over the limit would have closed the link');
    }

    // Clearing one slot empties its box on the screen and the pad's own canvas.
    await screen.click(`#slots tr[data-pad="${a}"] >> text=清除`);
    await waitForInk(screen, (n) => n[a] === 0 && n[b] > 500);
    await padA.waitForFunction(() => window.padDiagnostics().strokes === 0);
    assert.equal(await padInk(padA), 0);

    // The pad signs again.
    await drawZigzag(padA, { moves: 16 });
    await waitForInk(screen, (n) => n[a] > 300 && n.outside === 0);

    // Fireworks, once switched on in the settings (which makes the screen read them again).
    const fw = (await server.api('fireworksSetting/detail')).data;
    await server.api('fireworksSetting/edit', { id: String(fw.id), show_on: '1', speed: '30', loop_num: '1' });
    await screen.waitForTimeout(300);
    await screen.click('#fireworks');
    await screen.waitForFunction(() => {
      const c = document.getElementById('fx');
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      for (let i = 3; i < d.length; i += 4 * 97) if (d[i]) return true;
      return false;
    });
    await screen.waitForTimeout(700);
    await shot(screen, 'ceremony-03-fireworks');
    await waitForInk(screen, (n) => n.outside === 0); // the effect stays off the contract

    // Finishing stores both signatures and the contract, all served back as PNG.
    await screen.click('#over');
    await screen.waitForSelector('.notice.ok >> text=签约完成');
    await padA.waitForSelector('#cover >> text=本轮签名已完成');
    const round = (await server.api('contractRound/detail', { id: String(c.rounds[0]) })).data;
    assert.equal(Number(round.status), 2);
    const images = [round.contract_img];
    for (const id of c.first) images.push((await server.api('contractClient/detail', { id: String(id) })).data.sign_img);
    for (const image of images) {
      assert.match(image, /^upload\/.+\.png$/);
      const res = await fetch(`${server.base}/${image}`);
      assert.equal(res.status, 200);
      assert.deepEqual([...new Uint8Array(await res.arrayBuffer()).slice(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    }
    await shot(screen, 'ceremony-04-bigscreen-finished');

    // The console shows the result: the contract and each signer's signature, as stored.
    const console_ = await openPage(browser);
    await console_.goto(`${server.base}/html`);
    await console_.fill('input[name=key]', KEY);
    await console_.click('text=进入控制台');
    await console_.click(`tr[data-acid="${c.acid}"] >> button:text-is("场次")`);
    await console_.click(`tr[data-round="${c.rounds[0]}"] >> button:text-is("结果")`);
    await console_.waitForFunction((n) => {
      const imgs = [...document.querySelectorAll('.results img')];
      return imgs.length === n && imgs.every((img) => img.complete && img.naturalWidth > 0);
    }, 1 + c.first.length);
    assert.deepEqual(await console_.locator('.results .signatures .name').allTextContents(), ['甲方', '乙方']);
    assert.equal(await console_.getAttribute('.results .contract a', 'href'), `/${images[0]}`);
    await shot(console_, 'ceremony-04b-console-results');
    assert.deepEqual(console_.errors, []);
    await console_.context().close();

    // The next round moves both pads to the slots in the same places.
    await screen.click('#next');
    await padA.waitForFunction(() => document.getElementById('slot').textContent.includes('丙方'));
    await padB.waitForFunction(() => document.getElementById('slot').textContent.includes('丁方'));
    for (const [pad, id] of [[padA, c.second[0]], [padB, c.second[1]]]) {
      await pad.waitForSelector('#state[data-bound="1"]');
      assert.equal(new URL(pad.url()).searchParams.get('client'), String(id));
    }
    await screen.waitForFunction(() => document.getElementById('title').textContent.includes('第二轮'));
    await shot(padB, 'ceremony-05-pad-next-round');
    assert.equal(await screen.evaluate(() => window.linkDrops()), 0);
    for (const page of [screen, padA, padB]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

test('a pad whose connection is cut mid-stroke reconnects and the stroke arrives whole', async () => {
  // A reconnected pad binds its slot again before its resend is accepted.
  const server = await startServer({ env: { PAD_BINDING_REQUIRED: '1' } });
  const cutter = await startCutter(server.port);
  try {
    const c = await setUp(server);
    const screen = await openScreen(browser, server.base, c.acid);
    const pad = await openPad(cutter.base, c.first[0]);
    const id = String(c.first[0]);
    // A long stroke, so that its resend needs several frames; the link is cut a third of the way.
    await drawZigzag(pad, {
      moves: 150,
      during: async (i) => {
        if (i === 50) cutter.cut();
        if (i === 80) await pad.waitForSelector('#state[data-bound="1"]');
      },
    });
    const drawn = await pad.evaluate(() => window.padDiagnostics());
    await screen.waitForFunction(([padId, points]) => {
      const d = window.screenDiagnostics()[padId];
      return d.finished === 1 && d.points === points;
    }, [id, drawn.points], { timeout: 10000 });
    assert.equal(drawn.drops, 1);
    assert.equal(await screen.evaluate(() => window.linkDrops()), 0);

    // A server that cannot be reached for a while is waited for, never taken for a wrong key.
    cutter.refuse(true);
    await pad.waitForSelector('#state[data-link="retry"]');
    await pad.waitForTimeout(3500); // several refused attempts
    cutter.refuse(false);
    await pad.waitForSelector('#state[data-bound="1"]', { timeout: 15000 });
    assert.equal(await pad.locator('.key-form').count(), 0);
    assert.ok(drawn.points > 60, `only ${drawn.points} points drawn`);
    await shot(screen, 'ceremony-06-after-reconnect');
    for (const page of [screen, pad]) assert.deepEqual(page.errors, []);
  } finally {
    await cutter.close();
    await server.stop();
  }
});

test('with frame encryption switched off the same pages sign', async () => {
  const server = await startServer({ plainFrames: true });
  try {
    const c = await setUp(server);
    const screen = await openScreen(browser, server.base, c.acid);
    const pad = await openPad(server.base, c.first[1]);
    await markBaseline(screen);
    await drawZigzag(pad);
    const counts = await waitForInk(screen, (n) => n[String(c.first[1])] > 500);
    assert.equal(counts.outside, 0);

    // Leaving the slot: the pad offers the slots again and the screen shows it unbound.
    await screen.keyboard.press('o');
    await screen.waitForSelector(`#slots tr[data-pad="${c.first[1]}"] td.on`);
    await pad.click('#leave');
    await pad.waitForSelector('#cover >> text=请选择您的签名位');
    await shot(pad, 'ceremony-07-pad-chooser');
    await screen.waitForSelector(`#slots tr[data-pad="${c.first[1]}"] td.off`);
    for (const page of [screen, pad]) assert.deepEqual(page.errors, []);
  } finally {
    await server.stop();
  }
});

test('a long stroke splits into pieces that fit a frame and reassemble exactly', async () => {
  const server = await startServer();
  try {
    const page = await openPage(browser);
    await page.goto(`${server.base}/html/static/pad.html`);
    const result = await page.evaluate(async () => {
      const { pieceOf, readPiece } = await import('/html/static/ceremony/ink.js');
      const { MAX_REQUEST_BYTES, byteLength, request } = await import('/html/static/ceremony/link.js');
      const points = [];
      for (let i = 0; i < 5000; i++) {
        points.push({ x: 1000 + 900 * Math.sin(i / 7), y: 700 + 600 * Math.cos(i / 11), time: 1700000000000 + i * 8, pressure: (i % 100) / 100 });
      }
      const stroke = { key: 'abc123.1', color: '#1d4ed8', width: [1.2, 3.6], points, ended: true };
      const sizeOf = (data) => byteLength(JSON.stringify(request('ContractH5', 'write', { client_id: 4294967295, data })));
      const got = [];
      let biggest = 0;
      let pieces = 0;
      for (let from = 0; from < points.length || pieces === 0;) {
        const { data, next } = pieceOf(stroke, from, [1920, 1080], sizeOf, MAX_REQUEST_BYTES);
        biggest = Math.max(biggest, sizeOf(data));
        // Through the server's JSON: numbers and keys as a round trip leaves them.
        const piece = readPiece(JSON.parse(JSON.stringify(data)));
        piece.points.forEach((p, j) => { got[piece.from + j] = p; });
        pieces += 1;
        if (next === from) break;
        from = next;
        if (piece.last) break;
      }
      const same = points.every((p, i) => got[i] && Math.abs(got[i].x - p.x) <= 0.05
        && Math.abs(got[i].y - p.y) <= 0.05 && got[i].time === i * 8 && Math.abs(got[i].pressure - p.pressure) <= 0.005);
      return { pieces, biggest, count: got.length, same, limit: MAX_REQUEST_BYTES };
    });
    assert.ok(result.pieces > 50, `${result.pieces} pieces`);
    assert.ok(result.biggest <= result.limit, `a piece of ${result.biggest} bytes`);
    assert.equal(result.count, 5000);
    assert.ok(result.same, 'the points came back different');
  } finally {
    await server.stop();
  }
});
