// A finished round's export from the console: two phones sign with timed strokes, the big screen
// finishes the round, the console downloads its zip. Every file is checked against the manifest
// and its checksum list, the stored images against the server's, and each animated signature is
// drawn by Chromium at its end and laid over the stored signature. Refusals come in plain words;
// clearing the ink record is asked first and shows at once.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import zlib from 'node:zlib';
import {
  KEY, arrived, createActivity, createPad, createRound, finishOnScreen, launchBrowser, openPage, openPhonePad, openScreen, shot, shotsDir,
  startServer, timedSignature,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// The files of a zip, by name: its central directory read, each entry inflated and its CRC-32
// checked, so that a damaged archive fails here and not in an operator's unzip.
function unzip(zip) {
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.ok(end >= 0, 'no end of central directory');
  const entries = zip.readUInt16LE(end + 10);
  let at = zip.readUInt32LE(end + 16);
  const files = new Map();
  for (let n = 0; n < entries; n++) {
    assert.equal(zip.readUInt32LE(at), 0x02014b50, 'central directory entry');
    const method = zip.readUInt16LE(at + 10);
    const crc = zip.readUInt32LE(at + 16);
    const packed = zip.readUInt32LE(at + 20);
    const size = zip.readUInt32LE(at + 24);
    const [nameLength, extraLength, commentLength] = [28, 30, 32].map((o) => zip.readUInt16LE(at + o));
    const local = zip.readUInt32LE(at + 42);
    const name = zip.toString('utf8', at + 46, at + 46 + nameLength);
    assert.ok(packed !== 0xffffffff && local !== 0xffffffff, `${name}: zip64 is not read here`);
    assert.equal(zip.readUInt32LE(local), 0x04034b50, `${name}: local header`);
    const start = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const raw = zip.subarray(start, start + packed);
    assert.ok([0, 8].includes(method), `${name}: method ${method}`);
    const data = method === 8 ? zlib.inflateRawSync(raw) : Buffer.from(raw);
    assert.equal(data.length, size, `${name}: size`);
    assert.equal(zlib.crc32(data), crc, `${name}: CRC-32`);
    assert.ok(!files.has(name), `${name} twice`);
    files.set(name, data);
    at += 46 + nameLength + extraLength + commentLength;
  }
  return files;
}

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');
const pngSize = (png) => [png.readUInt32BE(16), png.readUInt32BE(20)];
// The pixel size an animation's root <svg> declares.
const svgSize = (svg) => {
  const root = /<svg\b[^>]*>/.exec(svg)[0];
  return [/\swidth="(\d+)"/, /\sheight="(\d+)"/].map((re) => Number(re.exec(root)?.[1]));
};
const bytesText = (n) => (n < 1024 ? `${n} B` : n < 1024 * 1024 ? `${Math.round(n / 1024)} KB` : `${(n / 1024 / 1024).toFixed(1)} MB`);

// The animation drawn at `seconds` on a transparent page of its own size, as PNG. It must be
// well-formed XML: a viewer opens the file on its own, where a fault shows nothing at all.
async function drawSvgAt(page, svg, seconds) {
  const [width, height] = svgSize(svg);
  await page.setViewportSize({ width, height });
  await page.setContent('<!DOCTYPE html><html><body style="margin:0;background:transparent"></body></html>');
  const fault = await page.evaluate(([text, t]) => {
    const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
    const error = doc.querySelector('parsererror');
    if (error) return error.textContent;
    const node = document.importNode(doc.documentElement, true);
    node.style.display = 'block';
    document.body.append(node);
    node.pauseAnimations();
    node.setCurrentTime(t);
    return null;
  }, [svg, seconds]);
  assert.equal(fault, null, 'the animation is not well-formed XML');
  return page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width, height } });
}

// Two pictures of the same size compared by their ink (alpha of at least half): how much of each
// one's ink has none of the other's within a pixel. Both draw the same stroke shapes, one as
// dabs on a canvas, the other as vector paths; their anti-aliased edges may fall either side of
// the threshold, a pixel off, and no further (measured: none further). One segment missing at a
// stroke's end is about 1% of a signature's ink, hence the bound of 0.5% below.
async function compareInk(page, a, b) {
  return page.evaluate(async ([srcA, srcB]) => {
    const masks = [];
    let size;
    for (const src of [srcA, srcB]) {
      const img = new Image();
      img.src = src;
      await img.decode();
      size ||= [img.naturalWidth, img.naturalHeight];
      const c = document.createElement('canvas');
      [c.width, c.height] = size;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const mask = new Uint8Array(c.width * c.height);
      for (let i = 0; i < mask.length; i++) mask[i] = d[i * 4 + 3] >= 128 ? 1 : 0;
      masks.push(mask);
    }
    const [w, h] = size;
    const near = (mask, x, y) => {
      for (let dy = -1; dy <= 1; dy++) {
        for (let dx = -1; dx <= 1; dx++) {
          const [u, v] = [x + dx, y + dy];
          if (u >= 0 && v >= 0 && u < w && v < h && mask[v * w + u]) return true;
        }
      }
      return false;
    };
    const lonely = (mask, other) => {
      let ink = 0;
      let alone = 0;
      for (let y = 0; y < h; y++) {
        for (let x = 0; x < w; x++) {
          if (!mask[y * w + x]) continue;
          ink += 1;
          if (!near(other, x, y)) alone += 1;
        }
      }
      return { ink, alone };
    };
    return { a: lonely(masks[0], masks[1]), b: lonely(masks[1], masks[0]) };
  }, [a, b].map((png) => `data:image/png;base64,${png.toString('base64')}`));
}

// The console at an activity's rounds, the key given as an operator does.
async function openConsole(base, acid, ready = 'table.list tr[data-round]') {
  const page = await openPage(browser);
  await page.goto(`${base}/html#activities/${acid}`);
  await page.fill('input[name=key]', KEY);
  await page.click('text=进入控制台');
  await page.waitForSelector(ready);
  return page;
}

// A refusal read through the page's own download(): the plain message it throws.
const downloadError = (page, id) => page.evaluate(async (round) => {
  const { download } = await import('/html/static/shared/api.js');
  try {
    await download('contractRound/export', { id: String(round) });
    return null;
  } catch (e) {
    return `${e.constructor.name}: ${e.message}`;
  }
}, id);

test('download() names the file from filename*, else from filename', async () => {
  const server = await startServer();
  try {
    const page = await openConsole(server.base, await createActivity(server, '年度签约仪式'), 'p.empty');
    const cases = [
      { header: 'attachment; filename="round-7.zip"; filename*=UTF-8\'\'%E5%B9%B4%E5%BA%A6-%E7%AC%AC%E4%B8%80%E8%BD%AE.zip', name: '年度-第一轮.zip' },
      { header: 'attachment; filename="round-7.zip"', name: 'round-7.zip' },
      { header: 'attachment; filename=round-7.zip', name: 'round-7.zip' },
    ];
    for (const { header, name } of cases) {
      await page.route(/contractRound\/export/, (r) => r.fulfill({ status: 200, headers: { 'Content-Type': 'application/zip', 'Content-Disposition': header }, body: 'PK' }));
      const got = await page.evaluate(async () => {
        const { download } = await import('/html/static/shared/api.js');
        const { blob, filename } = await download('contractRound/export', { id: '7' });
        return { filename, bytes: blob.size };
      });
      assert.deepEqual(got, { filename: name, bytes: 2 }, header);
      await page.unroute(/contractRound\/export/);
    }
  } finally {
    await server.stop();
  }
});

test('a finished round exports as a zip whose manifest, checksums, images and animations hold', async () => {
  const server = await startServer();
  try {
    const acid = await createActivity(server, '年度签约仪式');
    const pads = [await createPad(server, acid, '甲方', { colour: '#1d4ed8', left: 160 }), await createPad(server, acid, '乙方', { colour: '#b42318', left: 1120 })];
    const round = await createRound(server, acid, '第一轮', 1, pads);
    const open = await createRound(server, acid, '第二轮', 2, [await createPad(server, acid, '丙方')]);
    const ids = pads.map(String);
    const screen = await openScreen(browser, server.base, acid);

    // The signers take turns, each at their own pace; the test times them.
    const took = {};
    for (const [n, id] of ids.entries()) {
      const phone = await openPhonePad(browser, server.base, id);
      const { first, last } = await timedSignature(phone, { strokes: 3 - n, gapMs: 500 + 300 * n });
      took[id] = last - first;
      await arrived(screen, phone, id);
      assert.deepEqual(phone.errors, []);
    }
    await finishOnScreen(screen, ids);

    // The console shows the round's ink record as the server counts it.
    const journals = (await server.api('contractRound/journals', { acid })).data;
    assert.deepEqual(journals.map((j) => [Number(j.round_id), Number(j.status), Number(j.pads)]), [[round, 2, 2]]);
    assert.ok(journals[0].pieces > 0 && journals[0].bytes > 0 && journals[0].first_ms <= journals[0].last_ms, JSON.stringify(journals[0]));
    const page = await openConsole(server.base, acid);
    const row = `tr[data-round="${round}"]`;
    await page.waitForSelector(`${row} .journal:text-is("笔迹记录 ${bytesText(journals[0].bytes)}")`);
    assert.equal(await page.locator(`tr[data-round="${open}"] >> button:text-is("导出")`).count(), 0, 'an unfinished round offers no export');
    await shot(page, 'export-01-console-rounds');

    // 导出: the button says it is busy until the file comes (the reply held back a little).
    await page.route(/contractRound\/export/, async (r) => { await new Promise((ok) => setTimeout(ok, 400)); await r.continue(); });
    const [file] = await Promise.all([
      page.waitForEvent('download'),
      page.click(`${row} >> button:text-is("导出")`),
      page.waitForSelector(`${row} button.export:text-is("正在导出…")`),
    ]);
    await page.unroute(/contractRound\/export/);
    // The page takes the UTF-8 name; the plain one is the round's number.
    assert.equal(file.suggestedFilename(), '年度签约仪式-第一轮.zip');
    const plainName = (await fetch(`${server.base}/api/v1/manage/contract/contractRound/export?id=${round}`)).headers.get('Content-Disposition');
    assert.match(plainName, new RegExp(`filename="round-${round}\\.zip"`));
    await page.waitForSelector('.notice.ok >> text=已导出 年度签约仪式-第一轮.zip');
    await shot(page, 'export-02-exported');
    const files = unzip(fs.readFileSync(await file.path()));

    // Names, manifest and checksum list: every file listed, every hash right.
    const manifest = JSON.parse(files.get('manifest.json').toString('utf8'));
    const contractName = [...files.keys()].find((name) => /^contract\.\w+$/.test(name));
    const expected = [contractName, ...ids.flatMap((id) => [`signatures/${id}.png`, `signatures/${id}.svg`])];
    assert.deepEqual([...files.keys()].sort(), [...expected, 'manifest.json', 'manifest.sha256'].sort());
    assert.deepEqual(manifest.files.map((f) => f.name).sort(), expected.sort());
    for (const f of manifest.files) {
      assert.deepEqual([f.bytes, f.sha256], [files.get(f.name).length, sha256(files.get(f.name))], f.name);
    }
    const sums = files.get('manifest.sha256').toString('utf8').trim().split('\n').map((line) => /^([0-9a-f]{64}) {2}(\S.*)$/.exec(line));
    assert.ok(sums.every(Boolean), 'manifest.sha256 is not in sha256sum -c form');
    assert.deepEqual(sums.map((m) => m[2]).sort(), [...files.keys()].filter((name) => name !== 'manifest.sha256').sort());
    for (const [, hex, name] of sums) assert.equal(hex, sha256(files.get(name)), name);
    assert.deepEqual([manifest.activity, manifest.round], [{ id: Number(acid), name: '年度签约仪式' }, { id: round, name: '第一轮', contract: contractName }]);
    assert.ok(manifest.exported_at && manifest.server_version, 'exported_at and server_version');

    // The stored images, byte for byte.
    const stored = async (path) => Buffer.from(await (await fetch(`${server.base}/${path}`)).arrayBuffer());
    const roundRecord = (await server.api('contractRound/detail', { id: String(round) })).data;
    assert.ok(files.get(contractName).equals(await stored(roundRecord.contract_img)), 'contract image');
    assert.deepEqual(manifest.pads.map((p) => String(p.id)).sort(), [...ids].sort());

    // Each animation: nothing at its start, part of the signature halfway, all of it at its end,
    // over the stored signature; its length the time the signer took.
    const svgPage = await openPage(browser);
    for (const pad of manifest.pads) {
      const id = String(pad.id);
      const record = (await server.api('contractClient/detail', { id })).data;
      assert.deepEqual([pad.name, pad.color, pad.image, pad.animation], [record.client_name, record.pen_color, `signatures/${id}.png`, `signatures/${id}.svg`]);
      const png = files.get(pad.image);
      assert.ok(png.equals(await stored(record.sign_img)), `signature ${id}`);
      const svg = files.get(pad.animation).toString('utf8');
      assert.doesNotMatch(svg, /<script|<foreignObject|\son\w+=|href=/i, 'the animation holds drawing only');
      const root = /<svg\b[^>]*>/.exec(svg)[0];
      assert.deepEqual(svgSize(svg), pngSize(png), `animation ${id} size`);
      const duration = Number(/data-duration-ms="(\d+(?:\.\d+)?)"/.exec(root)[1]);
      const ends = [...svg.matchAll(/<set\b[^>]*\bend="(\d+(?:\.\d+)?)s"/g)].map((m) => Number(m[1]));
      assert.ok(ends.length > 0, 'no timed elements');
      const last = Math.max(...ends); // seconds
      assert.ok(Math.abs(last * 1000 - duration) <= 1, `animation ${id}: last end ${last} s, data-duration-ms ${duration}`);
      assert.ok(Math.abs(pad.duration_ms - duration) <= 1 && pad.end_ms - pad.start_ms === pad.duration_ms, `manifest pad ${JSON.stringify(pad)} against ${duration} ms`);
      console.log(`pad ${id}: signing took ${took[id]} ms on the phone, the animation lasts ${duration} ms`);
      assert.ok(Math.abs(duration - took[id]) <= 0.1 * took[id], `animation ${id} lasts ${duration} ms, the signing took ${took[id]} ms`);

      // Just past the last end: an element shows once the timeline has passed its end, and at the
      // very instant Chromium may still hold the last one hidden.
      const atEnd = await drawSvgAt(svgPage, svg, last + 0.001);
      fs.writeFileSync(path.join(shotsDir, `export-04-animation-${id}-at-end.png`), atEnd);
      const ink = await compareInk(svgPage, atEnd, png);
      const off = Math.max(ink.a.alone / ink.a.ink, ink.b.alone / ink.b.ink);
      console.log(`pad ${id}: animation at its end ${JSON.stringify(ink.a)}, stored ${JSON.stringify(ink.b)}, off by more than a pixel ${(off * 100).toFixed(2)}%`);
      assert.ok(ink.b.ink > 1000, `the stored signature of ${id} has only ${ink.b.ink} ink pixels`);
      assert.ok(off <= 0.005, `animation ${id} at its end and the stored signature differ: ${(off * 100).toFixed(2)}% of the ink`);
      const start = await compareInk(svgPage, await drawSvgAt(svgPage, svg, 0), png);
      const halfway = await compareInk(svgPage, await drawSvgAt(svgPage, svg, duration / 2000), png);
      assert.ok(start.a.ink <= 0.02 * ink.a.ink, `animation ${id} shows ${start.a.ink} ink pixels at its start`);
      assert.ok(halfway.a.ink > 0.15 * ink.a.ink && halfway.a.ink < 0.85 * ink.a.ink, `animation ${id} halfway shows ${halfway.a.ink} of ${ink.a.ink} ink pixels`);
    }

    // Refusals, in plain words: an unfinished round.
    const refused = await downloadError(page, open);
    console.log(`unfinished round: ${refused}`);
    assert.match(refused, /^ApiError: 操作失败：[^{}<>]*[\u4e00-\u9fff]/);
    assert.doesNotMatch(refused, /HTTP|code|undefined|null/);

    // 清除笔迹记录, asked first: the record is gone, the images stay.
    const asked = [];
    page.on('dialog', (d) => asked.push(d.message())); // the harness accepts it
    await page.click(`${row} >> button:text-is("清除笔迹记录")`);
    await page.waitForSelector(`${row} .journal:text-is("无笔迹记录")`);
    assert.deepEqual(asked, ['清除后无法再导出动画或回放本轮，签名图片和合同图片保留。确定清除？']);
    assert.equal(await page.locator(`${row} >> button:text-is("清除笔迹记录")`).count(), 0);
    assert.deepEqual((await server.api('contractRound/journals', { acid })).data, []);
    const kept = (await server.api('contractRound/detail', { id: String(round) })).data;
    assert.deepEqual([kept.status, kept.contract_img], [roundRecord.status, roundRecord.contract_img]);
    await shot(page, 'export-03-journal-cleared');

    // A new export without the ink: the images and the manifest, no animations.
    const [again] = await Promise.all([page.waitForEvent('download'), page.click(`${row} >> button:text-is("导出")`)]);
    const plain = unzip(fs.readFileSync(await again.path()));
    console.log(`export after clearing: ${[...plain.keys()].join(', ')}`);
    assert.ok(plain.get(contractName).equals(files.get(contractName)));
    for (const id of ids) assert.ok(plain.get(`signatures/${id}.png`).equals(files.get(`signatures/${id}.png`)), id);
    assert.equal([...plain.keys()].filter((name) => name.endsWith('.svg')).length, 0);

    // A round deleted meanwhile (another operator): the console says so in words.
    await server.apiEncrypted('contractRound/del', { acid: String(acid), id: String(round) });
    await page.click(`${row} >> button:text-is("导出")`);
    await page.waitForSelector('.notice.error');
    assert.equal(await page.textContent('.notice.error span'), '操作失败：场次不存在或已删除');
    await shot(page, 'export-05-refused');
    for (const p of [screen, page, svgPage]) assert.deepEqual(p.errors, []);
  } finally {
    await server.stop();
  }
});
