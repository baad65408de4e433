// The API document validates, and the viewer on the same origin shows every route.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import SwaggerParser from '@apidevtools/swagger-parser';
import { launchBrowser, openPage, shot, startServer } from './harness.mjs';

let server;
let browser;
before(async () => { server = await startServer(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); await server?.stop(); });

test('the served document is valid OpenAPI 3.1', async () => {
  const doc = await (await fetch(`${server.base}/swagger/doc.json`)).json();
  await SwaggerParser.validate(doc);
  assert.equal(doc.openapi, '3.1.0');
});

test('the viewer lists the routes', async () => {
  const page = await openPage(browser);
  await page.goto(`${server.base}/swagger/index.html`);
  await page.waitForSelector('.opblock');
  const paths = await page.$$eval('.opblock-summary-path', (els) => new Set(els.map((e) => e.textContent.replace(/\u200b/g, ''))).size);
  // Every path of the served document, which a C++ test holds to the route table.
  const doc = await (await fetch(`${server.base}/swagger/doc.json`)).json();
  assert.equal(paths, Object.keys(doc.paths).length);
  assert.ok(paths >= 30, `only ${paths} paths shown`);
  assert.equal(await page.locator('text=Failed to load API definition').count(), 0);
  await shot(page, '10-swagger');
});
