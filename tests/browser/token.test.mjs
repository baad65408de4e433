// A pad slot's QR code carries the slot's token: a second phone scanning a held slot's code asks
// before it takes the slot over, with or without the event lockdown (switched on from the
// console's header); under lockdown a link without the token binds nothing and says why in plain
// words, and a pad following its signer into the next round keeps the token it was given.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, decodeQr, fingerStroke, launchBrowser, markBaseline, openPage, openPhone, shot,
  startServer, waitForInk,
} from './harness.mjs';

const TAKE_OVER = '该签名位已有签字板，仍要接管吗？';
const REPLACED = '该签名位已由另一台签字板接管';
const BAD_TOKEN = '此签名位的二维码无效或已过期，请重新扫描签名位的二维码';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function setUp(server) {
  const acid = await createActivity(server, '扫码接管');
  const pads = [await createPad(server, acid, '甲方', { left: 160 }), await createPad(server, acid, '乙方', { left: 1120 })];
  const round = await createRound(server, acid, '第一轮', 1, pads);
  return { acid, round, a: String(pads[0]), b: String(pads[1]) };
}

// The console on this machine, its key already accepted, at `place` (its address's fragment).
async function openConsole(server, place) {
  const page = await openPage(browser);
  await page.addInitScript((key) => localStorage.setItem('contract.console.key', key), KEY);
  await page.goto(`${server.base}/html#${place}`);
  return page;
}

// The round's join dialog: every slot's link as a phone's camera reads it from its QR code, and
// the 打开大屏 button's link.
async function joinLinks(page, round, ids) {
  await page.click(`tr[data-round="${round}"] >> text=二维码与链接`);
  const links = {};
  for (const id of ids) {
    await page.waitForSelector(`.qr-grid li[data-pad="${id}"] img.qr`);
    links[id] = await decodeQr(page, `.qr-grid li[data-pad="${id}"] img.qr`);
  }
  return { links, screen: await page.getAttribute('.screen-link a.button.primary', 'href') };
}

// The big screen opened from the console's link, showing its slots' overview.
async function openScreenAt(href) {
  const screen = await openPage(browser, { width: 1600, height: 900 });
  await screen.goto(href);
  await screen.waitForFunction(() => document.querySelector('#status')?.dataset.link === 'open'
    && Object.keys(window.screenDiagnostics()).length > 0);
  await screen.keyboard.press('o');
  return screen;
}

const bound = (phone) => phone.getAttribute('#state', 'data-bound');
// Whether any pad holds the slot, as the server's live board counts it.
const held = async (server, id) => (await server.api('live/board')).data.slots.find((s) => String(s.client_id) === id).bound;
const untilHeld = async (server, id, want) => {
  for (let i = 0; i < 100 && (await held(server, id)) !== want; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(await held(server, id), want, `slot ${id} held`);
};

// A phone whose confirm dialogs are answered by `answer()` (true: accept); each question is kept
// with what the first phone and the big screen showed at that moment.
async function askingPhone(watch) {
  const phone = await openPhone(browser);
  phone.questions = [];
  phone.answer = () => false;
  phone.removeAllListeners('dialog');
  phone.on('dialog', async (d) => {
    phone.questions.push({ text: d.message(), seen: await watch() });
    return phone.answer() ? d.accept() : d.dismiss();
  });
  return phone;
}

// Two phones scan the same slot's code; the second asks, is declined, then asks again and takes it.
async function takeOverFromQr({ server, screen, links, a, b, name }) {
  const first = await openPhone(browser);
  await first.goto(links[a]);
  await first.waitForSelector('#state[data-bound="1"]');
  assert.equal(await first.isHidden('#cover'), true);
  await untilHeld(server, a, true);

  const second = await askingPhone(async () => ({ first: await bound(first), b: await held(server, b) }));
  await second.goto(links[a]);
  // Declined: asked before binding anything, while the first phone held the slot; it stays there.
  await second.waitForSelector(`#cover .choices button.held[data-pad="${a}"]`);
  assert.deepEqual(second.questions, [{ text: TAKE_OVER, seen: { first: '1', b: false } }]);
  assert.match(await second.textContent('#cover h2'), /该签名位已有签字板/);
  assert.equal(await second.textContent(`#cover .choices button[data-pad="${b}"]`), '乙方');
  assert.equal(await bound(second), '0');
  assert.equal(new URL(second.url()).searchParams.has('client'), false, 'a reload would ask again, not bind');
  await shot(second, `${name}-01-declined`);
  assert.equal(await bound(first), '1');
  assert.equal(await first.isHidden('#cover'), true);
  assert.deepEqual([await held(server, a), await held(server, b)], [true, false]);
  // The first phone still signs into its slot.
  await markBaseline(screen);
  await fingerStroke(first, 20);
  await waitForInk(screen, (n) => n[a] > 200 && n[b] === 0 && n.outside === 0);

  // Accepted, from the same code: the slot moves, the first phone is told and stops.
  second.answer = () => true;
  await second.goto(links[a]);
  await second.waitForSelector('#state[data-bound="1"]');
  assert.deepEqual(second.questions.map((q) => q.text), [TAKE_OVER, TAKE_OVER]);
  assert.equal(await second.textContent('#slot'), '甲方 · 请在下方签名');
  await first.waitForSelector(`#cover >> text=${REPLACED}`);
  assert.equal(await bound(first), '0');
  await shot(first, `${name}-02-replaced`);
  assert.equal(await held(server, a), true);

  // The new phone's ink lands in the slot's box.
  await markBaseline(screen);
  await fingerStroke(second, 20, { row: 0.7 });
  await waitForInk(screen, (n) => n[a] > 200 && n[b] === 0 && n.outside === 0);
  await shot(second, `${name}-03-second-signs`);
  for (const page of [screen, first, second]) assert.deepEqual(page.errors, []);
}

test('a second phone scanning a held slot asks first: declined, the first keeps it; accepted, the slot moves', async () => {
  const server = await startServer();
  try {
    const { acid, round, a, b } = await setUp(server);
    const consolePage = await openConsole(server, `activities/${acid}`);
    await consolePage.waitForSelector('.lockdown.off');
    const { links, screen: screenHref } = await joinLinks(consolePage, round, [a, b]);
    // Each link carries its own slot's token, as the server gives it.
    const tokens = Object.fromEntries((await server.api('contractClient/tokens', { round_id: String(round) })).data
      .map((t) => [String(t.client_id), t.token]));
    for (const id of [a, b]) assert.equal(new URL(links[id]).hash, `#key=${KEY}&t=${tokens[id]}`);
    assert.notEqual(tokens[a], tokens[b]);
    assert.equal(new URL(screenHref).hostname, '127.0.0.1', 'the console runs here: the screen opens on this machine');
    const screen = await openScreenAt(screenHref);
    await takeOverFromQr({ server, screen, links, a, b, name: 'token-plain' });
    // The first phone left the slot's room: the big screen counts the second only.
    await screen.waitForFunction((id) => window.screenDiagnostics()[id].holders === 1, a);
    assert.deepEqual(consolePage.errors, []);

    // A console opened through the network address is not this machine: the switch is off
    // limits, the server's refusal is told in plain words, and the big screen opens there.
    const lan = new URL(links[a]);
    if (!['127.0.0.1', '[::1]', 'localhost'].includes(lan.hostname)) {
      const away = await openPage(browser);
      await away.addInitScript((key) => localStorage.setItem('contract.console.key', key), KEY);
      await away.goto(`${lan.origin}/html#activities/${acid}`);
      const toggle = away.locator('.lockdown input[role=switch]');
      await toggle.waitFor();
      assert.deepEqual([await toggle.isChecked(), await toggle.isDisabled()], [false, true]);
      assert.match(await away.getAttribute('.lockdown', 'title'), /只能在运行服务器的电脑上切换/);
      await toggle.evaluate((input) => { input.disabled = false; });
      await toggle.click();
      await away.waitForSelector('.notice.error >> text=操作失败：只能在运行服务器的电脑上切换活动锁定');
      assert.equal(await toggle.isChecked(), false, 'the refused switch is put back');
      assert.equal((await server.api('user/security')).data.event_lockdown, false);
      await shot(away, 'token-plain-04-switch-elsewhere');
      await away.click('.notice.error button');
      const { screen: awayScreen } = await joinLinks(away, round, []);
      assert.equal(new URL(awayScreen).origin, lan.origin);
      assert.deepEqual(away.errors, []);
    }
  } finally {
    await server.stop();
  }
});

test('with the lockdown switched on from the console, taking a slot over from its QR code still asks first', async () => {
  const server = await startServer();
  try {
    const { acid, round, a, b } = await setUp(server);
    const consolePage = await openConsole(server, `activities/${acid}`);
    const toggle = consolePage.locator('.lockdown input[role=switch]');
    await toggle.waitFor();
    assert.deepEqual([await toggle.isChecked(), await toggle.isDisabled()], [false, false]);
    await toggle.click();
    await consolePage.waitForSelector('.lockdown.on >> text=活动锁定已开启');
    assert.equal(await toggle.isChecked(), true);
    const security = (await server.api('user/security')).data;
    assert.deepEqual([security.event_lockdown, security.lockdown_switch, security.lockdown_forced], [true, true, false]);
    await shot(consolePage, 'token-locked-01-switched-on');

    const { links, screen: screenHref } = await joinLinks(consolePage, round, [a, b]);
    // Under lockdown the screen takes commands from this machine only: link and button say here.
    assert.equal(new URL(screenHref).hostname, '127.0.0.1');
    assert.match(await consolePage.textContent('.screen-link code'), /^http:\/\/127\.0\.0\.1:\d+\/html\/static\/bigscreen\.html\?acid=\d+#key=•+$/);
    assert.match(await consolePage.textContent('.screen-link .hint'), /活动锁定已开启/);
    assert.ok(!(await consolePage.textContent('.join')).includes(KEY));
    await shot(consolePage, 'token-locked-02-join');
    const screen = await openScreenAt(screenHref);
    await takeOverFromQr({ server, screen, links, a, b, name: 'token-locked' });
    assert.equal((await server.api('user/security')).data.event_lockdown, true, 'still locked throughout');

    // The live board says so too; switched off again, everything says it is off.
    await consolePage.goto(`${server.base}/html#live`);
    await consolePage.waitForSelector('.live-lockdown.on >> text=已开启');
    await shot(consolePage, 'token-locked-03-live');
    await consolePage.click('.lockdown input[role=switch]');
    await consolePage.waitForSelector('.lockdown.off >> text=活动锁定未开启');
    await consolePage.waitForSelector('.live-lockdown.off >> text=未开启');
    assert.equal((await server.api('user/security')).data.lockdown_switch, false);
    // Switched by another console of this machine: the board sees it, and the header follows.
    await server.api('user/lockdown', { on: '1' });
    await consolePage.waitForSelector('.live-lockdown.on >> text=已开启');
    await consolePage.waitForSelector('.lockdown.on >> text=活动锁定已开启');
    await server.api('user/lockdown', { on: '0' });
    assert.deepEqual(consolePage.errors, []);
  } finally {
    await server.stop();
  }
});

test('under a forced lockdown a link without its slot\'s token binds nothing and says why; the right code then binds', async () => {
  const server = await startServer({ env: { EVENT_LOCKDOWN: '1' } });
  try {
    const { acid, round, a, b } = await setUp(server);
    const consolePage = await openConsole(server, `activities/${acid}`);
    // EVENT_LOCKDOWN=1 keeps it on: the switch shows it and cannot turn it off.
    await consolePage.waitForSelector('.lockdown.on >> text=EVENT_LOCKDOWN=1');
    const toggle = consolePage.locator('.lockdown input[role=switch]');
    assert.deepEqual([await toggle.isChecked(), await toggle.isDisabled()], [true, true]);
    assert.match(await consolePage.getAttribute('.lockdown', 'title'), /EVENT_LOCKDOWN=1/);
    await shot(consolePage, 'token-forced-01-header');
    const { links, screen: screenHref } = await joinLinks(consolePage, round, [a, b]);
    const screen = await openScreenAt(screenHref);
    await markBaseline(screen);

    const withoutToken = links[a].replace(/&t=[^&]*/, '');
    const forged = links[b].replace(/&t=[^&]*/, '&t=AAAAAAAAAAAAAAAAAAAAAA');
    for (const [link, id] of [[withoutToken, a], [forged, b]]) {
      const phone = await openPhone(browser);
      await phone.goto(link);
      await phone.waitForSelector(`#cover >> text=${BAD_TOKEN}`);
      assert.equal(await bound(phone), '0');
      assert.doesNotMatch(await phone.textContent('#cover'), /凭证无效/, 'said in plain words');
      // The cover takes the finger: nothing is drawn, nothing reaches the screen.
      await fingerStroke(phone, 20);
      assert.equal((await phone.evaluate(() => window.padDiagnostics())).strokes, 0);
      assert.equal(await held(server, id), false);
      if (id === a) {
        await shot(phone, 'token-forced-02-refused');
        // The slot's real code, scanned in the same tab, binds it.
        await phone.goto(links[a]);
        await phone.waitForSelector('#state[data-bound="1"]');
        assert.equal(await phone.isHidden('#cover'), true);
        await fingerStroke(phone, 20);
        await waitForInk(screen, (n) => n[a] > 200 && n[b] === 0 && n.outside === 0);
      }
      assert.deepEqual(phone.errors, []);
    }
    assert.deepEqual([consolePage.errors, screen.errors], [[], []]);
  } finally {
    await server.stop();
  }
});

test('under lockdown a pad following its signer into the next round keeps its token, also after a reload', async () => {
  const server = await startServer({ env: { EVENT_LOCKDOWN: '1' } });
  try {
    const { acid, round, a, b } = await setUp(server);
    const later = await createPad(server, acid, '甲方（第二轮）', { left: 160 });
    const other = await createPad(server, acid, '丙方', { left: 1120 });
    // 丙方 comes first: the follower is found by follow_client_id, not by its place.
    await createRound(server, acid, '第二轮', 2, [other, later]);
    const stored = (await server.api('contractClient/detail', { id: String(later) })).data;
    await server.api('contractClient/edit', { ...stored, follow_client_id: a });
    const consolePage = await openConsole(server, `activities/${acid}`);
    const { links, screen: screenHref } = await joinLinks(consolePage, round, [a, b]);
    const screen = await openScreenAt(screenHref);

    const phone = await openPhone(browser);
    await phone.goto(links[a]);
    await phone.waitForSelector('#state[data-bound="1"]');
    await screen.click('#next');
    await phone.waitForSelector('#slot >> text=甲方（第二轮） · 请在下方签名');
    assert.equal(new URL(phone.url()).searchParams.get('client'), String(later));
    // The follower's token is the one scanned for the first round.
    const scanned = new URL(links[a]).hash.match(/&t=([^&]*)/)[1];
    assert.equal(await phone.evaluate((id) => localStorage.getItem(`contract.pad.token.${id}`), later), scanned);
    // A reload starts a new connection, which has proven nothing yet: the token does it.
    await phone.reload();
    await phone.waitForFunction(() => document.querySelector('#state').dataset.bound === '1' || document.querySelector('#cover .refused'));
    assert.equal(await bound(phone), '1', `after the reload: ${await phone.textContent('#cover')}`);
    assert.match(await phone.textContent('#slot'), /甲方（第二轮）/);
    await markBaseline(screen);
    await fingerStroke(phone, 20);
    await waitForInk(screen, (n) => n[String(later)] > 200 && n.outside === 0);
    await shot(phone, 'token-follow-01-next-round');
    assert.deepEqual([phone.errors, screen.errors], [[], []]);
  } finally {
    await server.stop();
  }
});

test('under lockdown the big screen\'s overview still shows which slots a phone holds', async () => {
  const server = await startServer({ env: { EVENT_LOCKDOWN: '1' } });
  try {
    const { acid, round, a, b } = await setUp(server);
    const consolePage = await openConsole(server, `activities/${acid}`);
    const { links, screen: screenHref } = await joinLinks(consolePage, round, [a, b]);
    const screen = await openScreenAt(screenHref);
    const phone = await openPhone(browser);
    await phone.goto(links[a]);
    await phone.waitForSelector('#state[data-bound="1"]');
    await screen.waitForFunction((id) => document.querySelector(`#slots tr[data-pad="${id}"] td.on`)
      || document.querySelector('#notice.error:not([hidden])'), a);
    assert.equal(await screen.isVisible('#notice.error'), false, `the big screen says: ${await screen.textContent('#notice')}`);
    await screen.waitForSelector(`#slots tr[data-pad="${b}"] td.off`);
    assert.deepEqual([phone.errors, screen.errors], [[], []]);
  } finally {
    await server.stop();
  }
});
