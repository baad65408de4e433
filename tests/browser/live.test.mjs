// The console's live board during a ceremony: a phone signs on the big screen while the other
// slot stays empty, then the big screen drops out; the board says so in red.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  KEY, createActivity, createPad, createRound, fingerStroke, launchBrowser, openPage, openPhonePad, openScreen, shot,
  startServer,
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const cells = (page) => page.$$eval('table.live-slots tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));

test('the live board follows a round: slots, strokes per second, screens and red lines', async () => {
  const server = await startServer();
  try {
    const acid = await createActivity(server, '实时看板测试');
    const pads = [await createPad(server, acid, '甲方', { left: 160 }), await createPad(server, acid, '乙方', { left: 1120 })];
    await createRound(server, acid, '第一轮', 1, pads);
    const screen = await openScreen(browser, server.base, acid);
    const phone = await openPhonePad(browser, server.base, pads[0]);

    const consolePage = await openPage(browser);
    await consolePage.goto(`${server.base}/html#live`);
    await consolePage.fill('input[name=key]', KEY);
    await consolePage.click('text=进入控制台');
    await consolePage.waitForSelector('table.live-slots');
    assert.match(await consolePage.textContent('.live-head'), /实时看板测试[\s\S]*第一轮/);

    // While the phone signs, its row shows strokes per second and a recent stroke.
    let during = null;
    await fingerStroke(phone, 150, {
      during: async (i) => {
        if (i % 25 !== 0) return;
        const rows = await cells(consolePage);
        const first = rows.find((r) => r[0] === '甲方');
        if (first && Number(first[2]) > 0) during = first;
      },
    });
    assert.ok(during, 'strokes per second never rose above 0 while signing');
    assert.equal(during[1], '已连接');
    assert.match(during[3], /^\d+\.\d 秒$/);
    const rows = await cells(consolePage);
    assert.deepEqual(rows.find((r) => r[0] === '乙方').slice(0, 2), ['乙方', '未连接']);
    assert.equal(await consolePage.$$eval('table.live-screens tbody tr', (r) => r.length), 1);
    const alerts = await consolePage.$$eval('.live-alerts li', (li) => li.map((l) => l.textContent));
    assert.deepEqual(alerts, ['签字板未连接:乙方']);
    assert.match(await consolePage.textContent('.live-server'), /事件循环延迟[\s\S]*毫秒[\s\S]*内存[\s\S]*MB[\s\S]*数据盘剩余/);
    await shot(consolePage, 'live-01-signing');

    // The big screen drops out: the first red line says so.
    await screen.close();
    await consolePage.waitForFunction(() => document.querySelector('.live-alerts li')?.textContent === '大屏未连接');
    assert.equal(await consolePage.textContent('.live h3 + p.empty'), '没有大屏连接到当前活动。');
    await shot(consolePage, 'live-02-screen-cut');

    // A failed reading is told in plain words, and the last board stays.
    await server.stop();
    await consolePage.waitForSelector('.live p.error');
    assert.match(await consolePage.textContent('.live p.error'), /无法读取实时状态/);
    assert.equal(await consolePage.isVisible('table.live-slots'), true);
    await shot(consolePage, 'live-03-server-gone');
  } finally {
    await server.stop();
  }
});
