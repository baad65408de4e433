// Who holds a slot, seen from the pages: the pad chooser marks the slots another pad holds and
// takes one over only when the signer confirms; the pad that held it lets it go for good, and
// the big screen's overview counts the pads in each slot.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, fingerStroke, launchBrowser, markBaseline, openPhone, openPhonePad, openScreen, shot, startCutter,
  startServer, waitForInk,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function setUp(server) {
  const acid = await createActivity(server, '接管测试');
  const pads = [await createPad(server, acid, '甲方', { left: 160 }), await createPad(server, acid, '乙方', { left: 1120 })];
  await createRound(server, acid, '第一轮', 1, pads);
  return { acid, a: String(pads[0]), b: String(pads[1]) };
}

const holders = (screen, id) => screen.evaluate((pad) => window.screenDiagnostics()[pad].holders, id);

test('a pad takes over a held slot only when confirmed; the pad it replaces lets it go for good', async () => {
  const server = await startServer();
  const cutter = await startCutter(server.port);
  try {
    const { acid, a, b } = await setUp(server);
    const screen = await openScreen(browser, server.base, acid);
    await screen.keyboard.press('o');
    // Phone 1 goes through a relay that can cut its connection.
    const first = await openPhonePad(browser, cutter.base, a);
    await screen.waitForSelector(`#slots tr[data-pad="${a}"] td.on`);
    await screen.waitForSelector(`#slots tr[data-pad="${b}"] td.off`);

    const second = await openPhone(browser);
    const dialogs = [];
    let answer = false;
    second.removeAllListeners('dialog'); // answered here, not by the harness
    second.on('dialog', (d) => { dialogs.push(d.message()); return answer ? d.accept() : d.dismiss(); });
    await second.goto(`${server.base}/html/static/pad.html#key=${KEY}`);
    const choice = (id) => second.locator(`#cover .choices button[data-pad="${id}"]`);
    await choice(a).waitFor();
    const offered = await second.$$eval('#cover .choices button', (bs) => bs.map((x) => [x.textContent, x.classList.contains('held')]));
    assert.deepEqual(offered, [['甲方（已有签字板）', true], ['乙方', false]]);
    // Without a slot there is nothing to clear or leave.
    assert.deepEqual([await second.isHidden('#clear'), await second.isHidden('#leave')], [true, true]);
    await shot(second, 'slots-01-chooser-held');

    // Declined: the chooser stays and phone 1 keeps its slot.
    await choice(a).click();
    await second.waitForTimeout(500);
    assert.deepEqual(dialogs, ['该签名位已有签字板，仍要接管吗？']);
    assert.equal(await choice(a).isVisible(), true);
    assert.equal(await second.getAttribute('#state', 'data-bound'), '0');
    assert.equal(await first.getAttribute('#state', 'data-bound'), '1');
    assert.equal(await first.isHidden('#cover'), true);
    assert.equal(await holders(screen, a), 1);

    // Confirmed: phone 2 holds the slot, phone 1 is told and stops.
    answer = true;
    await choice(a).click();
    await second.waitForSelector('#state[data-bound="1"]');
    assert.equal(await second.textContent('#slot'), '甲方 · 请在下方签名');
    assert.deepEqual([await second.isVisible('#clear'), await second.isVisible('#leave')], [true, true]);
    assert.equal(dialogs.length, 2);
    await first.waitForSelector('#cover >> text=该签名位已由另一台签字板接管');
    assert.equal(await first.getAttribute('#state', 'data-bound'), '0');
    assert.equal(new URL(first.url()).searchParams.has('client'), false, 'a reload would bind the slot again');
    await shot(first, 'slots-02-replaced');
    // Phone 1 left the slot's room: only phone 2 is counted.
    await screen.waitForFunction((id) => window.screenDiagnostics()[id].holders === 1
      && document.querySelector(`#slots tr[data-pad="${id}"] td.on`), a);

    // Phone 2's ink lands in slot A's box; phone 1 sends nothing.
    await markBaseline(screen);
    await fingerStroke(second, 30);
    const counts = await waitForInk(screen, (n) => n[a] > 300);
    assert.equal(counts[b], 0);
    assert.equal(counts.outside, 0);

    // A lost connection does not give phone 1 the slot back.
    cutter.cut();
    await first.waitForFunction(() => document.querySelector('#state').dataset.link !== 'open', null, { polling: 'raf' });
    await first.waitForSelector('#state[data-link="open"]', { timeout: 20000 });
    await first.waitForSelector('#cover >> text=该签名位已由另一台签字板接管');
    await screen.waitForTimeout(2500); // a poll of the overview after the reconnection
    assert.equal(await first.getAttribute('#state', 'data-bound'), '0');
    assert.equal(await holders(screen, a), 1);

    // Choosing again: slot A is offered as held, by phone 2 now.
    await first.click('#cover >> text=重新选择签名位');
    await first.waitForSelector(`#cover .choices button.held[data-pad="${a}"]`);
    assert.equal(await first.textContent(`#cover .choices button[data-pad="${b}"]`), '乙方');
    for (const page of [screen, first, second]) assert.deepEqual(page.errors, []);
  } finally {
    await cutter.close();
    await server.stop();
  }
});
