// Navigation: boosted links swap the page without a full reload, and a path
// that matches no page shows the not-found page (status 404 when loaded directly).

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

const HOME_PANEL = '#panel-home-regime';

async function assertNotFoundPage(page) {
  const text = await page.innerText('body');
  assert.match(text, /\b404\b/, 'shows 404');
  assert.match(text, /Oops! Page not found/);
  const home = page.getByRole('link', { name: 'Return to Home' });
  assert.equal(await home.count(), 1, 'one "Return to Home" link');
  assert.equal(await home.getAttribute('href'), '/');
}

describe('navigation', () => {
  let app;
  let browser;

  before(async () => {
    app = await startZorvane();
    browser = await launchBrowser();
    // Pages sit behind sign-in: one account for the whole suite.
    const { context, page } = await openPage(browser);
    await signUp(page, app, { email: 'nav@example.com', password: 'e2e-secret' });
    await context.close();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('a boosted link to a missing page swaps in the 404 page without a reload, and back home', async () => {
    const { context, page, problems } = await openPage(browser);
    try {
      // The runtime check carries a boosted link to a missing page.
      await page.goto(app.at('/runtime'));
      await page.waitForSelector('#panel-runtime-clock');
      // A full page load would lose this.
      await page.evaluate(() => {
        window.__marker = 1;
      });

      const link = page.locator('[data-testid=link-missing]');
      assert.equal(await link.getAttribute('href'), '/no-such-page');
      await link.click();
      await page.waitForFunction(() => document.body.innerText.includes('Oops! Page not found'), null, {
        timeout: 5_000,
      });

      assert.equal(await page.evaluate(() => window.__marker), 1, 'the page was swapped, not reloaded');
      assert.equal(new URL(page.url()).pathname, '/no-such-page', 'the address bar shows the new path');
      assert.equal(await page.locator('#panel-runtime-clock').count(), 0, 'the runtime panel is gone');
      await assertNotFoundPage(page);
      await saveScreenshot(page, 'not-found');

      await page.getByRole('link', { name: 'Return to Home' }).click();
      await page.waitForSelector(HOME_PANEL, { timeout: 5_000 });
      assert.equal(new URL(page.url()).pathname, '/');
      assert.equal(await page.evaluate(() => window.__marker), 1, 'going home was boosted too');

      // The new home view fills its regime panel.
      await page.waitForSelector(`${HOME_PANEL} [data-testid=regime-name]`, { timeout: 10_000 });
      // Chromium reports every 4xx answer as a failed resource load; that one is expected.
      const unexpected = problems.filter(
        (p) => !/Failed to load resource: .*\b404\b.*\/no-such-page\b/.test(p),
      );
      assert.deepEqual(unexpected, [], 'no console errors while navigating');
    } finally {
      await context.close();
    }
  });

  test('loading a missing page directly answers 404 with the not-found page', async () => {
    const { context, page } = await openPage(browser);
    try {
      const response = await page.goto(app.at('/no-such-page'));
      assert.equal(response.status(), 404);
      await assertNotFoundPage(page);

      await page.getByRole('link', { name: 'Return to Home' }).click();
      await page.waitForSelector(HOME_PANEL, { timeout: 5_000 });
      assert.equal(new URL(page.url()).pathname, '/');
    } finally {
      await context.close();
    }
  });
});
