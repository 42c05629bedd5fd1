// The application frame: the layout around every page, the ticker search, the
// keyboard shortcuts, the sidebar that remembers its width across a restart,
// and the mobile drawer.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

const HOME_PANEL = '#panel-home-regime';

describe('application frame', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-frame-'));
    app = await startZorvane({ dataDir });
    browser = await launchBrowser();
    const { context, page } = await openPage(browser);
    await signUp(page, app, { email: 'grace@example.com', password: 'frame-secret' });
    await context.close();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('the layout: every navigation item, the header badges, the user menu', async () => {
    const { context, page, problems } = await openPage(browser);
    try {
      await page.goto(app.url);
      await page.waitForSelector(HOME_PANEL);
      const titles = await page.locator('[data-testid=sidebar] .nav-item__title').allInnerTexts();
      assert.deepEqual(titles, [
        'Daily Brief', 'Stocks', 'Crypto', 'Fundamentals', 'Options', 'Indexes', 'Forex', 'Commodities', 'Macro',
        'News', 'AI', 'Strategy', 'Quant', 'Watchlist', 'Journal', 'Creators', 'Community', 'Changelog', 'Profile',
      ]);
      assert.equal(await page.locator('[data-testid=sidebar] .nav-item--active').innerText(), 'Daily Brief');
      // "--" while the composite macro score loads, then a whole number from 0 to 100.
      assert.match((await page.innerText('[data-testid=macro-score]')).trim(), /^(--|\d{1,3})$/);
      assert.equal((await page.innerText('[data-testid=activity]')).trim(), 'ACTIVE');
      assert.match(await page.innerText('header'), /DEMO/);
      assert.equal(await page.locator('[data-testid=sidebar] [data-testid=changelog-new]').count(), 1);
      await saveScreenshot(page, 'layout-expanded');

      // Every route of the table opens inside the layout.
      await page.click('[data-testid=sidebar] [data-testid="nav-Creators"]');
      await page.waitForURL((u) => new URL(u).pathname === '/creators');
      await page.waitForSelector('[data-testid=placeholder]');
      assert.equal(await page.locator('[data-testid=sidebar] .nav-item--active').innerText(), 'Creators');

      // Opening the changelog clears its "New" badge.
      await page.click('[data-testid=sidebar] [data-testid="nav-Changelog"]');
      await page.waitForURL((u) => new URL(u).pathname === '/changelog');
      await page.waitForSelector('h1:has-text("Changelog")');
      assert.equal(await page.locator('[data-testid=changelog-new]').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('the ticker search, Ctrl+K and Ctrl+R', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(app.url);
      await page.waitForSelector(HOME_PANEL);
      await page.evaluate(() => {
        window.__marker = 1;
      });

      await page.keyboard.press('Control+K');
      const focus = await page.evaluate(() => {
        const el = document.activeElement;
        return { id: el?.id, start: el?.selectionStart, end: el?.selectionEnd, length: el?.value.length };
      });
      assert.equal(focus.id, 'ticker-search');
      assert.equal(focus.start, 0);
      assert.equal(focus.end, focus.length, 'the whole text is selected');

      await page.keyboard.type(' tsla ');
      assert.equal(await page.inputValue('#ticker-search'), ' TSLA ', 'typed upper case');
      await page.keyboard.press('Enter');
      await page.waitForURL((u) => u.href.endsWith('/stocks?symbol=TSLA'), { timeout: 5_000 });
      await page.waitForFunction(() => document.getElementById('ticker-search')?.value === 'TSLA');
      assert.equal(await page.evaluate(() => window.__marker), 1, 'navigated without a reload');

      // Ctrl+R scrolls the main area to the top and never reloads.
      await page.evaluate(() => {
        const main = document.getElementById('main');
        const tall = document.createElement('div');
        tall.style.height = '4000px';
        main.append(tall);
        main.scrollTop = 1500;
      });
      await page.keyboard.press('Control+R');
      await page.waitForFunction(() => document.getElementById('main').scrollTop === 0, null, { timeout: 5_000 });
      assert.equal(await page.evaluate(() => window.__marker), 1, 'Ctrl+R did not reload');
    } finally {
      await context.close();
    }
  });

  test('the mobile drawer below 768 px', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
    try {
      const page = await context.newPage();
      await page.goto(app.url);
      await page.waitForSelector(HOME_PANEL);
      assert.equal(await page.locator('[data-testid=sidebar]').isVisible(), false);
      await page.click('[data-testid=drawer-open]');
      const drawer = page.locator('[data-testid=drawer]');
      await page.waitForFunction(() => document.body.classList.contains('drawer-open'));
      const items = await drawer.locator('.nav-item__title').allInnerTexts();
      assert.ok(!items.includes('Forex') && !items.includes('Watchlist'));
      assert.equal(items.at(-1), 'Profile');
      await page.waitForTimeout(300); // the slide-in transition
      await saveScreenshot(page, 'mobile-drawer');
      await drawer.locator('text=Stocks').click();
      await page.waitForURL((u) => new URL(u).pathname === '/stocks');
      assert.equal(await page.evaluate(() => document.body.classList.contains('drawer-open')), false);
    } finally {
      await context.close();
    }
  });

  test('the sidebar collapse survives a restart', async () => {
    let { context, page } = await openPage(browser);
    try {
      await page.goto(app.url);
      await page.waitForSelector('[data-testid=sidebar][data-collapsed=false]');
      await page.click('[data-testid=sidebar-collapse]');
      await page.waitForSelector('[data-testid=sidebar][data-collapsed=true]');
      await page.waitForTimeout(300); // the 200 ms width transition
      await saveScreenshot(page, 'layout-collapsed');
    } finally {
      await context.close();
    }

    await app.stop();
    app = await startZorvane({ dataDir });
    ({ context, page } = await openPage(browser));
    try {
      await page.goto(app.url);
      await page.waitForSelector(HOME_PANEL, { timeout: 10_000 });  // still signed in
      assert.equal(await page.getAttribute('[data-testid=sidebar]', 'data-collapsed'), 'true');
      await page.click('[data-testid=sidebar-collapse]');
      await page.waitForSelector('[data-testid=sidebar][data-collapsed=false]');
    } finally {
      await context.close();
    }
  });
});
