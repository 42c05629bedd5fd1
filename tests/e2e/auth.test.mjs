// Sign-in and session, end to end against the real program and its embedded
// backend: sign up, sign out, a wrong password, sign in, a one-time link and a
// password reset taken from the backend's outbox.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import {
  launchBrowser, openPage, outboxLink, saveScreenshot, signIn, startZorvane,
} from './harness.mjs';

const EMAIL = 'ada@example.com';
const OTHER_EMAIL = 'lin@example.com';
const PASSWORD = 'first-secret';
const NEW_PASSWORD = 'second-secret';
const HOME_PANEL = '#panel-home-regime';

async function toastWith(page, text) {
  await page.waitForFunction(
    (t) => [...document.querySelectorAll('.toast-host .toast')].some((e) => e.textContent.includes(t)),
    text,
    { timeout: 10_000 },
  );
}

async function signOut(page) {
  await page.click('[data-testid=user-menu] summary');
  await page.click('[data-testid=sign-out]');
  await page.waitForURL((u) => new URL(u).pathname === '/auth', { timeout: 10_000 });
  await toastWith(page, 'Signed out successfully');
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

describe('sign-in and session', () => {
  let app;
  let browser;

  before(async () => {
    app = await startZorvane();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('the card, sign up, sign out, a wrong password and sign in again', async () => {
    const { context, page, problems } = await openPage(browser);
    try {
      // Signed out, "/" shows the sign-in card inside the layout; "/watchlist" goes to "/auth".
      await page.goto(app.url);
      await page.waitForSelector('text=Sign in with Google');
      assert.equal(await page.locator('[data-testid=sidebar]').count(), 1);
      assert.equal(await page.locator('[data-auth-tab=magic]').getAttribute('aria-selected'), 'true');
      await page.goto(app.at('/watchlist'));
      assert.equal(new URL(page.url()).pathname, '/auth');
      assert.equal(new URL(page.url()).searchParams.get('from'), '/watchlist');
      await saveScreenshot(page, 'sign-in-card');

      // The public-mode banner goes away for this window's session once dismissed.
      await page.waitForSelector('[data-testid=public-banner]');
      await page.click('[aria-label="Dismiss banner"]');
      await page.waitForSelector('[data-testid=public-banner]', { state: 'detached' });
      await page.goto(app.url);
      await page.waitForSelector('text=Sign in with Google');
      assert.equal(await page.locator('[data-testid=public-banner]').count(), 0);
      assert.equal(await page.locator('[data-testid=header-sign-in]').count(), 1, 'a "Sign In" button in the header');
      await page.goto(app.at('/auth?from=%2Fwatchlist'));

      // This backend offers no Google sign-in: the button says so instead of leaving the page.
      await page.click('[data-testid=google-sign-in]');
      await toastWith(page, 'Google sign-in failed');

      // A five-character password is refused before anything is sent.
      await page.click('[data-auth-tab=signup]');
      assert.equal(await page.getAttribute('#auth-password', 'placeholder'), 'Create a password (min 6 characters)');
      await page.fill('#auth-email', EMAIL);
      await page.fill('#auth-password', '12345');
      await page.click('button:has-text("Create Account")');
      await toastWith(page, 'Password must be at least 6 characters');

      // Sign up lands where the visit meant to go.
      await page.fill('#auth-password', PASSWORD);
      await page.click('button:has-text("Create Account")');
      await page.waitForURL((u) => new URL(u).pathname === '/watchlist', { timeout: 10_000 });
      // Signed in at once, so the toast says so (no confirmation mail to wait for).
      await toastWith(page, 'Account created');
      await page.waitForSelector('[data-testid=placeholder]');
      assert.match(await page.innerText('main'), /Watchlist/);

      await signOut(page);

      // "Forgot your password?" with no address sends nothing.
      await page.click('[data-auth-tab=signin]');
      await page.fill('#auth-email', '');
      await page.click('button:has-text("Forgot your password?")');
      await toastWith(page, 'Email required');

      await signIn(page, app, { email: EMAIL, password: 'not-the-password' });
      await toastWith(page, 'Invalid credentials');
      assert.equal(await page.inputValue('#auth-email'), EMAIL, 'the typed address is kept');

      await page.fill('#auth-password', PASSWORD);
      await page.click('#auth-form button[type=submit] >> visible=true');
      await page.waitForURL((u) => new URL(u).pathname === '/', { timeout: 10_000 });
      await page.waitForSelector(HOME_PANEL);
      await toastWith(page, 'Welcome back!');
      // Initials from the e-mail address while there is no display name.
      assert.equal((await page.innerText('[data-testid=user-menu] summary')).trim(), 'AD');

      // A signed-in visit to "/auth" goes straight on.
      await page.goto(app.at('/auth?from=/news'));
      assert.equal(new URL(page.url()).pathname, '/news');

      await signOut(page);
      const unexpected = problems.filter((p) => !/Failed to load resource/.test(p));
      assert.deepEqual(unexpected, []);
    } finally {
      await context.close();
    }
  });

  test('a one-time link signs in only the browser that asked for it', async () => {
    const { context, page } = await openPage(browser);
    try {
      // A link opened in another browser is refused there, with the reason.
      await page.goto(app.at('/auth'));
      await page.fill('#auth-email', OTHER_EMAIL);
      await page.click('button:has-text("Send Magic Link")');
      await page.waitForSelector('text=Check your email');
      const elsewhere = await until(() => outboxLink(app, OTHER_EMAIL, 'magiclink'));
      const other = await openPage(browser);
      await other.page.goto(elsewhere);
      await toastWith(other.page, 'This link was requested in another browser or window');
      assert.equal(await other.page.locator('[data-testid=user-menu]').count(), 0);
      await other.context.close();

      // Opened where it was asked for, a link signs in and lands on "/" with nothing of it
      // left in the address.
      await page.click('button:has-text("Use a different email")');
      await page.fill('#auth-email', EMAIL);
      await page.click('button:has-text("Send Magic Link")');
      await page.waitForSelector('text=Check your email');
      assert.match(await page.innerText('[data-testid=magic-link-sent]'), new RegExp(`We've sent a magic link to ${EMAIL}`));
      // The embedded backend has no mail server: the page says where the mail went.
      assert.match(await page.innerText('[data-testid=auth-link-hint]'), /^The link was saved to .*outbox.*\.eml\.$/);
      const link = await until(() => outboxLink(app, EMAIL, 'magiclink'));

      await page.goto(link);
      await page.waitForSelector(HOME_PANEL, { timeout: 10_000 });
      assert.equal(new URL(page.url()).pathname, '/');
      assert.equal(new URL(page.url()).search, '', 'no code left in the address');
      assert.equal(new URL(page.url()).hash, '', 'no tokens left in the address');
      await signOut(page);
    } finally {
      await context.close();
    }
  });

  test('a password reset through the outbox link', async () => {
    const { context, page } = await openPage(browser);
    try {
      // Without a recovery token the page says the link is invalid.
      await page.goto(app.at('/reset-password'));
      await page.waitForSelector('text=Invalid Reset Link');

      await page.goto(app.at('/auth'));
      await page.click('[data-auth-tab=signin]');
      await page.fill('#auth-email', EMAIL);
      await page.click('button:has-text("Forgot your password?")');
      await toastWith(page, 'Reset email sent!');
      const link = await until(() => outboxLink(app, EMAIL, 'recovery'));

      await page.goto(link);
      await page.waitForSelector('text=Set New Password', { timeout: 10_000 });
      await page.fill('#reset-password', NEW_PASSWORD);
      await page.fill('#reset-confirm', 'something-else');
      await page.click('button:has-text("Update Password")');
      await toastWith(page, "Passwords don't match");
      await page.fill('#reset-confirm', NEW_PASSWORD);
      await page.click('button:has-text("Update Password")');
      await page.waitForSelector('text=Password Updated');
      await page.click('text=Go to Dashboard');
      await page.waitForSelector(HOME_PANEL);
      await signOut(page);

      await signIn(page, app, { email: EMAIL, password: NEW_PASSWORD });
      await page.waitForURL((u) => new URL(u).pathname === '/', { timeout: 10_000 });
      await signOut(page);
    } finally {
      await context.close();
    }
  });
});
