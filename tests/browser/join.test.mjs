// Joining a ceremony from the console: the round's QR codes hold each pad's full address, a
// phone that opens one binds to its slot with no typing; the print view, the box editor, the
// console's place in its address, errors inside their dialog and the console at phone width.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, decodeQr, fingerStroke, launchBrowser, markBaseline, openPage, openPhone, openScreen, shot,
  startServer, waitForInk,
} from './harness.mjs';

let server;
let browser;
let acid;
let pads;
let round;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  acid = await createActivity(server, '扫码签约');
  pads = [await createPad(server, acid, '张伟', { left: 160, top: 600, width: 600, height: 300 }),
    await createPad(server, acid, '李娜', { left: 1100, top: 600, width: 600, height: 300 })];
  round = await createRound(server, acid, '第一轮', 1, pads);
});
after(async () => { await browser?.close(); await server?.stop(); });

// The console opened with its key already accepted, at `place` (its address's fragment).
async function openConsole(place, viewport) {
  const page = await openPage(browser, viewport);
  await page.addInitScript((key) => localStorage.setItem('contract.console.key', key), KEY);
  await page.goto(`${server.base}/html#${place}`);
  return page;
}

test('a phone opens the address from the round\'s QR code, binds to its slot and draws', async () => {
  const page = await openConsole(`activities/${acid}`);
  await page.click(`tr[data-round="${round}"] >> text=二维码与链接`);
  await page.waitForSelector(`.qr-grid li[data-pad="${pads[1]}"] img.qr`);
  assert.match(await page.textContent('.screen-link'), new RegExp(`bigscreen\\.html\\?acid=${acid}#key=•+`));
  assert.ok(!(await page.textContent('.join')).includes(KEY), 'the key is never shown as text');
  await shot(page, 'join-01-qr-codes');

  const address = await decodeQr(page, `.qr-grid li[data-pad="${pads[0]}"] img.qr`);
  const url = new URL(address);
  assert.equal(url.pathname, '/html/static/pad.html');
  assert.equal(url.searchParams.get('client'), String(pads[0]));
  // The key and the slot's token ride in the fragment; neither is shown as text.
  const tokens = (await server.api('contractClient/tokens', { round_id: String(round) })).data;
  const token = tokens.find((t) => Number(t.client_id) === Number(pads[0])).token;
  assert.equal(url.hash, `#key=${KEY}&t=${token}`);
  assert.ok(!(await page.textContent('.join')).includes(token), 'the token is never shown as text');
  assert.equal(url.port, String(server.port));
  const chosen = await page.inputValue('select[aria-label="服务器地址"]');
  assert.equal(url.hostname.replace(/^\[|\]$/g, ''), chosen);

  const screen = await openScreen(browser, server.base, acid);
  await markBaseline(screen);
  const phone = await openPhone(browser);
  await phone.goto(address);
  await phone.waitForSelector('#state[data-bound="1"]');
  assert.equal(await phone.isHidden('#cover'), true, 'no key form, no chooser');
  await fingerStroke(phone, 20);
  await waitForInk(screen, (c) => c[pads[0]] > 200 && c.outside === 0);
  assert.deepEqual([page.errors, phone.errors, screen.errors], [[], [], []]);
  await phone.context().close();
  await screen.context().close();
  await page.context().close();
});

test('the print view puts every slot\'s code with its signer\'s name on one A4 page', async () => {
  const page = await openConsole(`print/${acid}/${round}`, { width: 794, height: 1123 });
  await page.waitForSelector(`.print-grid li[data-pad="${pads[1]}"] img.qr`);
  assert.equal(await page.textContent('.print-view h1'), '扫码签约 · 第一轮');
  assert.deepEqual(await page.$$eval('.print-grid .name', (n) => n.map((x) => x.textContent)), ['张伟', '李娜']);
  const second = new URL(await decodeQr(page, `.print-grid li[data-pad="${pads[1]}"] img.qr`));
  assert.equal(second.searchParams.get('client'), String(pads[1]));
  await page.emulateMedia({ media: 'print' });
  assert.equal(await page.isHidden('.no-print'), true);
  const pdf = await page.pdf({ format: 'A4' });
  assert.equal((pdf.toString('latin1').match(/\/Type\s*\/Page\b/g) || []).length, 1, 'one A4 page');
  await shot(page, 'join-02-print-view');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('dragging a box in the editor changes the stored box; the numbers follow', async () => {
  const page = await openConsole(`activities/${acid}`);
  await page.click(`tr[data-round="${round}"] >> text=编辑`);
  const box = page.locator('.box-editor .slot-box[data-slot="0"]');
  await box.waitFor();
  const stage = await page.locator('.box-editor .stage').boundingBox();
  const k = 1920 / stage.width; // stage pixels per screen pixel (no background: 1920×1080)
  const b = await box.boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2 + 50, b.y + b.height / 2 - 40, { steps: 5 });
  await page.mouse.up();
  const handle = await box.locator('.handle').boundingBox();
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(handle.x + handle.width / 2 + 30, handle.y + handle.height / 2 + 20, { steps: 5 });
  await page.mouse.up();
  const shownLeft = Number(await page.inputValue('tr.slot >> nth=0 >> input[aria-label="左"]'));
  assert.ok(Math.abs(shownLeft - (160 + 50 * k)) <= 2, `left ${shownLeft}`);
  await shot(page, 'join-03-box-editor');
  await page.click('text=保存场次');
  await page.waitForSelector('.dialog', { state: 'detached' });
  const stored = (await server.api('contractClient/detail', { acid: String(acid), id: String(pads[0]) })).data;
  const near = (v, want) => Math.abs(Number(v) - want) <= 2;
  assert.ok(near(stored.pc_pen_left, 160 + 50 * k) && near(stored.pc_pen_top, 600 - 40 * k), JSON.stringify(stored));
  assert.ok(near(stored.pc_pen_width, 600 + 30 * k) && near(stored.pc_pen_height, 300 + 20 * k), JSON.stringify(stored));
  // Put it back for the other tests.
  await server.api('contractClient/edit', { ...stored, pc_pen_left: '160', pc_pen_top: '600', pc_pen_width: '600', pc_pen_height: '300' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the console keeps its place across a reload, shows errors in their dialog and fits a phone', async () => {
  const page = await openConsole(`activities/${acid}`, { width: 390, height: 844 });
  await page.waitForSelector(`tr[data-round="${round}"]`);
  await page.reload();
  await page.waitForSelector(`tr[data-round="${round}"]`);
  assert.match(await page.textContent('.toolbar h2'), /扫码签约/);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the phone`);
  await shot(page, 'join-04-console-phone');

  // An error of the dialog's action shows inside the dialog, above its backdrop.
  await page.click(`tr[data-round="${round}"] >> text=编辑`);
  await page.waitForSelector('tr.slot');
  while (await page.locator('tr.slot').count()) await page.click('tr.slot >> nth=0 >> text=移除');
  await page.click('text=保存场次');
  const alert = page.locator('.dialog [role=alert]');
  await alert.waitFor();
  assert.match(await alert.textContent(), /至少需要一个签字板/);
  assert.equal(await page.locator('body > #app > .notice').count(), 0);
  const wide = await page.evaluate(() => document.querySelector('.dialog').getBoundingClientRect().width);
  assert.ok(wide <= 390, `dialog ${wide} px wide`);
  await shot(page, 'join-05-dialog-error-phone');

  // A missing activity in the address falls back to the list, saying so.
  await page.goto(`${server.base}/html#activities/999999`);
  await page.waitForSelector('[role=alert] >> text=找不到这个活动');
  assert.equal(await page.evaluate(() => location.hash), '#activities');
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the pad page settings offer named choices, each with a line of help, and save them', async () => {
  const page = await openConsole('settings', { width: 390, height: 844 });
  const pen = page.locator('select[name=screen_pen_width]');
  await pen.waitFor();
  assert.equal(await pen.inputValue(), '');
  assert.deepEqual(await page.$$eval('select[name=switch_mode] option', (o) => o.map((x) => x.textContent)), ['自动跟随大屏']);
  assert.match(await page.textContent('label.field:has(select[name=screen_pen_width]) .hint'), /签名框/);
  await pen.selectOption({ label: '粗' });
  await page.click('text=保存签字板设置');
  await page.waitForSelector('text=签字板设置已保存');
  const stored = (await server.api('clientSetting/detail', {})).data;
  assert.deepEqual([stored.screen_pen_width, stored.switch_mode, stored.sign_mode], ['4.5', '1', '1']);
  // A fresh installation stores no colours; the pads' own one is saved for them.
  assert.equal(stored.backbutton_color, '#1f2933');
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
  assert.ok(overflow <= 0, `the page is ${overflow} px wider than the phone`);
  await shot(page, 'join-06-settings-phone');
  await server.api('clientSetting/edit', { ...stored, screen_pen_width: '' });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
