// The communication key as people meet it on the ceremony pages: a phone opened without it, with
// a wrong one in its link or remembered, asks for it at once, forgets a refused one and binds
// with the right one; a link with the key opened in a tab already showing the pad; the big
// screen's controls before and while it is connected. Also where a finger's ink lands on a phone
// whose header wraps to several lines.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, launchBrowser, openPage, openPhone, openScreen, shot, startCutter, startServer,
} from './harness.mjs';

const WRONG = 'wrongwrongwrong!'; // 16 characters: only the server can tell it is wrong
const KEY_STORE = 'contract.console.key';
const CONTROLS = ['prev', 'next', 'reset', 'clearAll', 'fireworks', 'over', 'save'];

let browser;
let server;
let c;
let screen; // opens the round, which the pads then join
before(async () => {
  browser = await launchBrowser();
  server = await startServer();
  c = await setUp(server);
  screen = await openScreen(browser, server.base, c.acid);
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

// Names long enough to wrap a phone's header; a slot for each test, so that none takes another's;
// a second round, so that 下一轮 has somewhere to go.
async function setUp(srv) {
  const name = '二〇二七年度长三角战略合作伙伴签约仪式';
  const acid = await createActivity(srv, name);
  const pad = (client) => createPad(srv, acid, client, { top: 0, width: 0, height: 0 });
  const slots = [];
  for (const client of ['甲方代表（华东区域销售有限公司）', '乙方代表（华南区域物流有限公司）', '丙方代表（西北区域能源有限公司）',
    '丁方代表（东北区域装备制造有限公司）', '戊方代表（西南区域文化旅游有限公司）']) slots.push(await pad(client));
  await createRound(srv, acid, '第一轮：主协议签署', 1, slots);
  await createRound(srv, acid, '第二轮', 2, [await pad('己方')]);
  return { acid, slots: slots.map(String) };
}

const padUrl = (slot, hash = '') => `${server.base}/html/static/pad.html?client=${slot}${hash}`;
const storedKey = (page) => page.evaluate((store) => localStorage.getItem(store), KEY_STORE);
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Every text the notice line showed, even for a moment, and when the key form first came.
function watchPage() {
  window.noticesSeen = [];
  document.addEventListener('DOMContentLoaded', () => {
    const line = document.getElementById('notice');
    if (!line) return; // not a ceremony page
    const seeForm = () => { if (!window.keyFormAt && document.querySelector('.key-form')) window.keyFormAt = performance.now(); };
    seeForm();
    new MutationObserver(seeForm).observe(document.body, { childList: true, subtree: true });
    new MutationObserver(() => {
      if (!line.hidden && line.textContent) window.noticesSeen.push(line.textContent);
    }).observe(line, { attributes: true, childList: true, characterData: true, subtree: true });
  });
}

async function enterKey(page, typed) {
  await page.fill('.key-form input[name=key]', typed);
  await page.click('.key-form button[type=submit]');
}

test('a pad without a usable key asks for it at once, forgets a refused one and binds with the right one', async () => {
  const cases = [
    { name: 'no key', state: 'needKey', heading: '需要通信密钥' },
    { name: 'wrong key in the link', hash: `#key=${WRONG}`, state: 'badKey', heading: '通信密钥不正确' },
    { name: 'wrong key remembered', remembered: WRONG, state: 'badKey', heading: '通信密钥不正确' },
  ];
  for (const [n, k] of cases.entries()) {
    const pad = await openPhone(browser, { init: watchPage });
    if (k.remembered) {
      await pad.goto(`${server.base}/html/static/ceremony/ceremony.css`); // this origin, nothing running
      await pad.evaluate(([store, key]) => localStorage.setItem(store, key), [KEY_STORE, k.remembered]);
    }
    await pad.goto(padUrl(c.slots[n], k.hash));
    // Without a key there is nothing to wait for: the form is there when the page has loaded.
    if (!k.hash && !k.remembered) assert.ok(await pad.isVisible('.key-form input[name=key]'), k.name);
    await pad.waitForSelector('.key-form input[name=key]', { state: 'visible' });
    const [formAt, loaded] = await pad.evaluate(() => [window.keyFormAt, performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd]);
    await pad.waitForSelector(`#state[data-link="${k.state}"]`);
    await pad.waitForTimeout(1500); // the link would have retried by now
    assert.equal(await pad.textContent('.key-form h2'), k.heading, k.name);
    assert.deepEqual(await pad.evaluate(() => window.noticesSeen), [], k.name);
    assert.ok(await pad.isHidden('#notice'), k.name);
    assert.equal(await storedKey(pad), null, `${k.name}: the refused key is still remembered`);
    console.log(`${k.name}: key form in ${Math.max(0, Math.round(formAt - loaded))} ms after the page's scripts ran`);

    // 显示 shows what is typed; spaces around a pasted key are no part of it.
    await pad.fill('.key-form input[name=key]', `  ${KEY} `);
    await pad.click('.key-form button:text-is("显示")');
    assert.equal(await pad.getAttribute('.key-form input[name=key]', 'type'), 'text');
    await shot(pad, `pad-key-0${n + 1}-${k.state}`);
    await pad.click('.key-form button[type=submit]');
    await pad.waitForSelector('#state[data-bound="1"]');
    assert.equal(await pad.locator('.key-form').count(), 0);
    assert.ok(await pad.isHidden('#cover'));
    assert.equal(await storedKey(pad), KEY);
    assert.deepEqual(pad.errors, []);
    await pad.context().close();
  }
});

test('a link with the key opened in the tab already showing the pad is used without a reload', async () => {
  const pad = await openPhone(browser, { init: watchPage });
  await pad.goto(padUrl(c.slots[3], `#key=${WRONG}`));
  await pad.waitForSelector('.key-form input[name=key]', { state: 'visible' });
  await pad.evaluate(() => { window.sameDocument = true; });
  await pad.evaluate((url) => { location.href = url; }, padUrl(c.slots[3], `#key=${encodeURIComponent(KEY)}`));
  await pad.waitForSelector('#state[data-bound="1"]');
  assert.equal(await pad.evaluate(() => window.sameDocument), true, 'the page was loaded again');
  assert.equal(await pad.evaluate(() => location.hash), '', 'the key stays in the address bar');
  assert.equal(await pad.locator('.key-form').count(), 0);
  assert.equal(await storedKey(pad), KEY);
  assert.deepEqual(await pad.evaluate(() => window.noticesSeen), []);
  assert.deepEqual(pad.errors, []);
  await pad.context().close();
});

// Alpha-weighted centre of the ink within `r` CSS pixels of (x, y) (page coordinates), as the
// canvas is shown on the page; null when there is none.
const inkNear = (pad, x, y, r) => pad.evaluate(([px, py, radius]) => {
  const c = document.getElementById('ink');
  const rect = c.getBoundingClientRect();
  const sx = c.width / rect.width;
  const sy = c.height / rect.height;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const [cx, cy] = [(px - rect.left) * sx, (py - rect.top) * sy];
  let [sum, mx, my] = [0, 0, 0];
  for (let j = Math.max(0, Math.floor(cy - radius * sy)); j < Math.min(c.height, cy + radius * sy); j++) {
    for (let i = Math.max(0, Math.floor(cx - radius * sx)); i < Math.min(c.width, cx + radius * sx); i++) {
      const a = d[(j * c.width + i) * 4 + 3];
      if (!a) continue;
      sum += a;
      mx += a * (i + 0.5);
      my += a * (j + 0.5);
    }
  }
  if (!sum) return null;
  return { dx: mx / sum / sx - (px - rect.left), dy: my / sum / sy - (py - rect.top) };
}, [x, y, r]);

async function touch(pad, point) {
  const cdp = await pad.context().newCDPSession(pad);
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
  await cdp.detach();
  await frames(pad);
}

// The ink is where the finger was, and the canvas's pixels follow its laid-out size.
async function assertUnderFinger(pad, points, label) {
  const offsets = [];
  for (const p of points) {
    const at = await inkNear(pad, p.x, p.y, 100);
    assert.ok(at, `${label}: no ink near the touch at ${p.x},${p.y}`);
    offsets.push(Math.hypot(at.dx, at.dy));
  }
  console.log(`${label}: ink ${offsets.map((o) => o.toFixed(2)).join(', ')} px from the finger`);
  offsets.forEach((o) => assert.ok(o <= 2, `${label}: ink ${o.toFixed(1)} px from the finger`));
  const fit = await pad.evaluate(() => {
    const c = document.getElementById('ink');
    const rect = c.getBoundingClientRect();
    return { backing: [c.width, c.height], laidOut: [rect.width * devicePixelRatio, rect.height * devicePixelRatio] };
  });
  fit.backing.forEach((b, i) => assert.ok(Math.abs(b - fit.laidOut[i]) <= 1, `${label}: ${JSON.stringify(fit)}`));
}

test('on a portrait phone whose header wraps the ink lands under the finger, also after turning it', async () => {
  const pad = await openPhone(browser, {
    init: () => document.addEventListener('DOMContentLoaded', () => {
      window.firstHeader = document.querySelector('header').getBoundingClientRect().height;
    }),
  });
  await pad.goto(padUrl(c.slots[4], `#key=${KEY}`));
  await pad.waitForSelector('#state[data-bound="1"]');
  await pad.waitForFunction(() => document.getElementById('slot').textContent.includes('戊方代表'));
  await frames(pad);
  const header = await pad.evaluate(() => [window.firstHeader, document.querySelector('header').getBoundingClientRect().height]);
  assert.ok(header[1] > header[0] + 15, `the header did not wrap: ${header}`);
  console.log(`header ${header[0]} px at load, ${header[1]} px once the names are in`);

  // Low on the area, where a canvas sized before the header wrapped is furthest off.
  const box = await pad.locator('#ink').boundingBox();
  const low = { x: box.x + box.width * 0.3, y: box.y + box.height * 0.8 };
  await touch(pad, low);
  await assertUnderFinger(pad, [low], 'portrait');
  await shot(pad, 'pad-key-04-finger-portrait');

  // Turned and back: the drawing stays, each stroke beside its entry.
  await pad.setViewportSize({ width: 844, height: 390 });
  await frames(pad);
  const wide = await pad.locator('#ink').boundingBox();
  const high = { x: wide.x + 250, y: wide.y + wide.height * 0.5 }; // also inside the portrait area
  await touch(pad, high);
  await assertUnderFinger(pad, [high], 'landscape');
  await shot(pad, 'pad-key-05-finger-landscape');
  await pad.setViewportSize({ width: 390, height: 844 });
  await frames(pad);
  const back = await pad.locator('#ink').boundingBox();
  await assertUnderFinger(pad, [low, { x: back.x + (high.x - wide.x), y: back.y + (high.y - wide.y) }], 'portrait again');
  const d = await pad.evaluate(() => window.padDiagnostics());
  assert.deepEqual(d.groups.map(([, points]) => points), [1, 1], JSON.stringify(d.groups));
  await pad.waitForFunction(() => window.padDiagnostics().unsent === 0);
  assert.deepEqual(pad.errors, []);
  await pad.context().close();
});

test('the big screen asks for the key, forgets a refused one, and its controls wait for its connection and round', async () => {
  const disabled = (page) => page.evaluate((ids) => Object.fromEntries(ids.map((id) => [id, document.getElementById(id).disabled])), CONTROLS);
  const none = Object.fromEntries(CONTROLS.map((id) => [id, true]));
  // The first round: nothing before it, a second after it.
  const live = { ...Object.fromEntries(CONTROLS.map((id) => [id, false])), prev: true };
  const cases = [
    { name: 'no key', hash: '', acid: true },
    { name: 'wrong key in the link', hash: `#key=${WRONG}`, acid: true },
    // Without an activity the screen lists them: the management call is what refuses the key.
    { name: 'wrong key, no activity chosen', hash: `#key=${WRONG}`, acid: false },
  ];
  const cutter = await startCutter(server.port);
  try {
    for (const [n, k] of cases.entries()) {
      const page = await openPage(browser, { width: 1600, height: 900 });
      await page.goto(`${cutter.base}/html/static/bigscreen.html${k.acid ? `?acid=${c.acid}` : ''}${k.hash}`);
      await page.waitForSelector('.key-form input[name=key]', { state: 'visible' });
      assert.deepEqual(await disabled(page), none, k.name);
      assert.equal(await storedKey(page), null, k.name);
      await shot(page, `pad-key-0${6 + n}-bigscreen-key`);
      await enterKey(page, ` ${KEY} `);
      assert.equal(await storedKey(page), KEY);
      if (!k.acid) {
        await page.waitForSelector('.choices button:has-text("签约仪式")');
        assert.deepEqual(await disabled(page), none, k.name);
      } else {
        await page.waitForFunction(() => document.querySelector('#status').dataset.link === 'open'
          && document.getElementById('title').textContent.includes('第一轮'));
        assert.deepEqual(await disabled(page), live, k.name);
        assert.ok(await page.isHidden('#cover'));
      }
      if (n === 0) {
        // A lost connection takes them away again until it is back.
        cutter.refuse(true);
        await page.waitForSelector('#status[data-link="retry"]');
        assert.deepEqual(await disabled(page), none);
        cutter.refuse(false);
        await page.waitForSelector('#status[data-link="open"]', { timeout: 15000 });
        assert.deepEqual(await disabled(page), live);
        await shot(page, 'pad-key-09-bigscreen-connected');
      }
      assert.deepEqual(page.errors, []);
      await page.context().close();
    }
    assert.deepEqual(screen.errors, []);
  } finally {
    await cutter.close();
  }
});
