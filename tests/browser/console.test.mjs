// The operator console in Chromium: one walk through every section, each step checked in the
// store through the plain API, with a screenshot of each screen.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { KEY, launchBrowser, openPage, shot, startServer } from './harness.mjs';

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); await server?.stop(); });

// A picture drawn by the page itself, as PNG bytes.
async function makePng(page, width, height) {
  const dataUrl = await page.evaluate(([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w; c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#fde8dc'; g.fillRect(0, 0, w, h);
    g.fillStyle = '#c2410c'; g.fillRect(w / 8, h / 4, w / 2, h / 2);
    g.fillStyle = '#1f2933'; g.font = `${h / 6}px sans-serif`; g.fillText('签约', w / 2, h * 0.8);
    return c.toDataURL('image/png');
  }, [width, height]);
  return Buffer.from(dataUrl.split(',')[1], 'base64');
}

test('operator sets up an activity end to end', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.base}/html`);

  // A wrong key is refused in plain words; the right one opens the console.
  await page.fill('input[name=key]', 'wrongwrongwrong!');
  await page.click('text=进入控制台');
  await page.waitForSelector('.key-form .error');
  assert.match(await page.textContent('.key-form .error'), /密钥|AES_KEY/);
  await shot(page, '01-key-refused');
  await page.fill('input[name=key]', KEY);
  await page.click('text=进入控制台');
  await page.waitForSelector('text=还没有活动');
  await page.waitForSelector('.lockdown.off >> text=活动锁定未开启');
  await shot(page, '02-activities-empty');

  // Create an activity.
  await page.click('text=新建活动');
  await page.fill('input[name=active_name]', '年度签约仪式');
  await page.fill('input[name=begin_time]', '2027-01-10T09:00');
  await page.fill('input[name=end_time]', '2027-01-10T18:00');
  await shot(page, '03-activity-form');
  await page.click('.dialog >> button:text-is("保存")');
  await page.waitForSelector('td.name:has-text("年度签约仪式")');
  const created = (await server.api('active/getList', { active_name: '年度签约仪式', limit: '10', page: '1' })).data;
  assert.equal(created.length, 1);
  const acid = String(created[0].id);
  assert.equal(Number(created[0].end_time) - Number(created[0].begin_time), 9 * 3600);

  // Upload an image and see its thumbnail appear.
  await page.click('header.top >> button:text-is("媒体库")');
  await page.waitForSelector('text=媒体库是空的');
  const png = await makePng(page, 640, 360);
  await page.setInputFiles('input[type=file]', { name: 'stage-bg.png', mimeType: 'image/png', buffer: png });
  await page.waitForFunction(() => [...document.querySelectorAll('.media-grid img.thumb')]
    .some((img) => img.src.includes('/upload/thumb_') && img.complete && img.naturalWidth === 100));
  const media = (await server.api('upload/getList', { page: '1', limit: '10' })).data;
  assert.deepEqual(media.map((m) => m.name), ['stage-bg.png']);
  await shot(page, '04-media');

  // The activity's image, picked from the library.
  await page.click('header.top >> button:text-is("活动")');
  await page.click(`tr[data-acid="${acid}"] >> button:text-is("图片")`);
  await page.click('.dialog >> button:text-is("选择图片")');
  await page.click('button.pick');
  await page.click('.dialog >> button:text-is("保存")');
  await page.waitForSelector('text=活动图片已保存');
  assert.equal((await server.api('active/detail', { acid })).data.img, media[0].path);

  // A round with a background and two pad slots.
  await page.click(`tr[data-acid="${acid}"] >> button:text-is("场次")`);
  await page.click('text=新建场次');
  await page.fill('input[name=round_name]', '第一场');
  await page.click('.dialog >> button:text-is("选择图片")');
  await page.click('button.pick');
  await page.click('text=添加签字板');
  await page.locator('tr.slot input[aria-label=签字人]').nth(1).fill('乙方代表');
  await shot(page, '05-round-form');
  await page.click('text=保存场次');
  await page.waitForSelector('tr[data-round] td.count:has-text("2")');
  await shot(page, '06-rounds');
  const rounds = (await server.api('contractRound/getList', { acid, page: '1', limit: '10' })).data;
  assert.equal(rounds.length, 1);
  assert.equal(rounds[0].bg_img, media[0].path);
  const pads = (await server.api('contractClient/getList', { acid, round_id: String(rounds[0].id), page: '1', limit: '10' })).data;
  assert.deepEqual(pads.map((p) => p.client_name), ['签字人1', '乙方代表']);

  // Fireworks setting.
  await page.click('header.top >> button:text-is("设置")');
  await page.fill('input[name=speed]', '7');
  await page.fill('input[name=loop_num]', '3');
  await page.click('text=保存烟花设置');
  await page.waitForSelector('text=烟花设置已保存');
  const fireworks = (await server.api('fireworksSetting/detail')).data;
  assert.equal(fireworks.speed, 7);
  assert.equal(fireworks.loop_num, 3);
  await shot(page, '07-settings');

  // Recycle and restore.
  await page.click('header.top >> button:text-is("活动")');
  await page.click(`tr[data-acid="${acid}"] >> button:text-is("删除")`);
  await page.waitForSelector('text=还没有活动');
  assert.equal((await server.api('active/getRecycle', { page: '1', limit: '10' })).count, 1);
  await page.click('button:text-is("回收站")');
  await page.waitForSelector(`tr[data-acid="${acid}"]`);
  await shot(page, '08-recycle');
  await page.click(`tr[data-acid="${acid}"] >> button:text-is("恢复")`);
  await page.waitForSelector('text=回收站是空的');
  assert.equal((await server.api('active/getList', { page: '1', limit: '10' })).count, 1);

  assert.deepEqual(page.errors, []);
});

test('the key form shows what is typed and leaves out spaces around the key', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.base}/html`);
  await page.fill('input[name=key]', `  ${KEY}  `);
  assert.equal(await page.getAttribute('input[name=key]', 'type'), 'password');
  await page.click('.key-form button:text-is("显示")');
  assert.equal(await page.getAttribute('input[name=key]', 'type'), 'text');
  await shot(page, '01b-key-shown');
  await page.click('.key-form button:text-is("隐藏")');
  assert.equal(await page.getAttribute('input[name=key]', 'type'), 'password');
  await page.click('text=进入控制台');
  await page.waitForSelector('header.top >> button:text-is("活动")');
  assert.equal(await page.evaluate(() => localStorage.getItem('contract.console.key')), KEY);
  assert.deepEqual(page.errors, []);
});

test('a server failure is shown in plain words', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.base}/html`);
  await page.evaluate((k) => localStorage.setItem('contract.console.key', k), KEY);
  await page.reload();
  await page.waitForSelector('header.top >> button:text-is("活动")');
  // The server refuses an upload-less library call through a route that needs an id.
  await page.evaluate(async () => {
    const api = await import('/html/static/shared/api.js');
    const ui = await import('/html/static/console/ui.js');
    await ui.attempt(() => api.call('upload/del', {}));
  });
  await page.waitForSelector('.notice.error');
  assert.equal(await page.textContent('.notice.error span'), '操作失败：id不能为空');
  await shot(page, '09-error');
});

test('the header says when the event lockdown is on', async () => {
  const locked = await startServer({ env: { EVENT_LOCKDOWN: '1' } });
  try {
    const page = await openPage(browser);
    await page.goto(`${locked.base}/html`);
    await page.evaluate((k) => localStorage.setItem('contract.console.key', k), KEY);
    await page.reload();
    await page.waitForSelector('.lockdown.on >> text=活动锁定已开启');
    assert.match(await page.getAttribute('.lockdown', 'title'), /管理接口：127\.0\.0\.1、::1/);
    await shot(page, '10-lockdown-on');
    assert.deepEqual(page.errors, []);
  } finally {
    await locked.stop();
  }
});
