// Another web site open in the same browser tries to drive the program: an attacker page on
// another loopback port auto-submits cross-site forms (restart, "hidden") and loads one of our
// pages as an image to change the saved ticker. The user's page must be unaffected.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, signUp, startZorvane } from './harness.mjs';

function attackerSite(target) {
  const page = `<!DOCTYPE html><html><body>
<form id="restart" method="POST" action="${target}_command/restart" enctype="text/plain" target="sink1">
  <input name="x" value="1"></form>
<form id="sleep" method="POST" action="${target}_visibility" target="sink2">
  <input name="state" value="hidden"><input name="window" value="x"></form>
<iframe name="sink1"></iframe><iframe name="sink2"></iframe>
<img id="pixel" src="${target}stocks?symbol=EVIL">
<script>
  document.getElementById('restart').submit();
  document.getElementById('sleep').submit();
  document.getElementById('pixel').addEventListener('error', () => { document.title = 'done'; });
  document.getElementById('pixel').addEventListener('load', () => { document.title = 'done'; });
</script></body></html>`;
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end(page);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('browser-mode trust boundary', () => {
  let app;
  let browser;
  let evil;

  before(async () => {
    app = await startZorvane();
    browser = await launchBrowser();
    evil = await attackerSite(app.url);
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await new Promise((resolve) => (evil ? evil.close(resolve) : resolve()));
  });

  test('an attacker page on another port changes nothing', async () => {
    const { context, page, problems } = await openPage(browser);
    try {
      await signUp(page, app, { email: 'eve-target@example.com', password: 'boundary-secret' });
      await page.goto(app.at('/stocks?symbol=MSFT'));
      await page.waitForSelector('[data-testid=stock-symbol]');

      const attacker = await context.newPage();
      await attacker.goto(`http://127.0.0.1:${evil.address().port}/`);
      await attacker.waitForFunction(() => document.title === 'done', null, { timeout: 10_000 });
      await attacker.waitForTimeout(1000);  // give the forms' answers time to land
      await attacker.close();

      // No restart: the program printed its address once and still answers on it.
      assert.equal(app.output().match(/Zorvane is running at/g).length, 1, app.output());
      assert.match(app.output(), /Refused POST \/_command\/restart: cross-site request/);
      // Not put to sleep, and the saved ticker is still the user's.
      await page.bringToFront();
      await page.goto(app.at('/stocks'));
      await page.waitForSelector('[data-testid=stock-symbol]');
      assert.equal((await page.innerText('[data-testid=stock-symbol]')).trim(), 'MSFT');
      assert.equal((await page.innerText('[data-testid=activity]')).trim(), 'ACTIVE');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
