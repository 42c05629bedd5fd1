// Another web site open in the same browser tries to drive the program: an attacker page on
// another loopback port auto-submits cross-site forms (restart, "hidden") and loads one of our
// pages as an image to change the saved ticker. The user's page must be unaffected.

import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, outboxLink, signUp, startZorvane } from './harness.mjs';

/** The embedded backend's address and public key, as the program's data folder holds them. */
async function embeddedBackend(app) {
  const log = await readFile(path.join(app.dataDir, 'zorvane.log'), 'utf8');
  const base = log.match(/\[Backend\] Embedded backend at (http:\/\/127\.0\.0\.1:\d+)/)[1];
  const keys = JSON.parse(await readFile(path.join(app.dataDir, 'backend', 'backend-keys.json'), 'utf8'));
  return { base, key: keys.anon_key };
}

async function until(fn, timeout = 10_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function toastWith(page, text) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('.toast-host .toast')].some((e) => e.textContent.includes(t)),
    text,
    { timeout: 10_000 },
  );
}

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

  // The login forgery with a real second account: the attacker holds tokens and a sign-in
  // code of their own and sends the user's browser to our page with them.
  test('an attacker\'s tokens or code in the address neither sign the user in nor out', async () => {
    const backend = await embeddedBackend(app);
    const signup = await fetch(`${backend.base}/auth/v1/signup`, {
      method: 'POST',
      headers: { apikey: backend.key, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'mallory@example.com', password: 'attacker-secret' }),
    });
    assert.equal(signup.status, 200);
    const attacker = await signup.json();
    const fragment = `#access_token=${attacker.access_token}&refresh_token=${attacker.refresh_token}` +
      '&expires_in=zzz&token_type=bearer&type=magiclink';

    // The attacker's own code: a sign-in link asked for straight from the backend, with the
    // attacker's own code challenge, leading to our page.
    const otp = await fetch(`${backend.base}/auth/v1/otp?redirect_to=${encodeURIComponent(`${app.url}?flow=0123abcd`)}`, {
      method: 'POST',
      headers: { apikey: backend.key, 'Content-Type': 'application/json' },
      body: JSON.stringify({
        email: 'mallory@example.com',
        code_challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
        code_challenge_method: 's256',
      }),
    });
    assert.equal(otp.status, 200);
    const link = await until(() => outboxLink(app, 'mallory@example.com', 'magiclink'));
    const verified = await fetch(link, { redirect: 'manual' });
    const withCode = verified.headers.get('location');
    assert.match(withCode, /\?flow=0123abcd&code=/);

    const logPath = path.join(app.dataDir, 'zorvane.log');
    const { context, page } = await openPage(browser);
    try {
      // Signed out (the program has one session: the first journey's user leaves first):
      // neither signs the user in as the attacker.
      await page.goto(app.url);
      await page.waitForSelector('[data-testid=user-menu], [data-testid=google-sign-in]');
      if (await page.locator('[data-testid=user-menu]').count()) {
        await page.click('[data-testid=user-menu] summary');
        await page.click('[data-testid=sign-out]');
        await page.waitForURL((u) => new URL(u).pathname === '/auth', { timeout: 10_000 });
      }
      await page.goto(app.url + fragment);
      await page.waitForSelector('text=Sign in with Google');
      assert.equal(new URL(page.url()).hash, '', 'the tokens are wiped from the address');
      // The page reports what its address carried in the background; a page that moves on (here
      // to sign in) may be gone before its report arrives, so the core's word is awaited on a
      // page that stays: the reset page, which reads its address too.
      await page.goto(new URL('/reset-password', app.url).href + fragment);
      await page.waitForSelector('text=Invalid Reset Link');
      await until(async () => /Ignored a session in the page address/.test(await readFile(logPath, 'utf8')));
      assert.equal(new URL(page.url()).hash, '', 'the tokens are wiped from the address');
      await page.goto(withCode);
      await toastWith(page, 'requested in another browser or window');
      await page.goto(app.url);
      await page.waitForSelector('text=Sign in with Google');
      assert.equal(await page.locator('[data-testid=user-menu]').count(), 0);

      // Signed in: the user stays who they are.
      await signUp(page, app, { email: 'victim@example.com', password: 'victim-secret' });
      await page.goto(app.url + fragment);
      await page.waitForSelector('[data-testid=user-menu]');
      await page.goto(withCode);
      await toastWith(page, 'requested in another browser or window');
      await page.goto(app.url);
      assert.equal((await page.innerText('[data-testid=user-menu] summary')).trim(), 'VI');

      const log = await readFile(logPath, 'utf8');
      assert.match(log, /Ignored a session in the page address/);
      assert.match(log, /Ignored a sign-in return that no sign-in started here asked for/);
      assert.ok(!log.includes(attacker.access_token), 'no token in the log');
      assert.ok(!log.includes(attacker.refresh_token), 'no refresh token in the log');
      assert.ok(!/stoll|Unexpected failure/.test(log), 'no exception from the unreadable figure');
    } finally {
      await context.close();
    }
  });
});
