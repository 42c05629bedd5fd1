// Watchlists in Chromium: a new user creates a list, adds "aapl" (shown as AAPL), imports a
// CSV file with a header row and duplicates (each symbol once), compares two symbols and
// reads the built-in analyst's verdict, then deletes the list after confirming it.

import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

const rowSymbols = (page) =>
  page.$$eval('[data-testid=wl-row] [data-testid=wl-symbol]', (cells) => cells.map((c) => c.textContent.trim()));

describe('watchlists', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-watchlists-'));
    app = await startZorvane({ dataDir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('create, add, import, compare and delete with confirmation', async () => {
    const { context, page, problems } = await openPage(browser);
    try {
      await signUp(page, app, { email: 'wl@example.com', password: 'watchlist-secret' });
      await page.goto(app.at('/watchlist'));
      await page.waitForSelector('text=Your watchlist is empty. Add symbols above.');
      assert.equal(await page.title(), 'Watchlist | Zorvane');
      assert.match(await page.innerText('[data-testid=wl-sidebar]'), /My Watchlist/);

      // 1. A new list in the Sector category becomes the active one.
      await page.click('[data-testid=wl-new]');
      await page.waitForSelector('text=New Watchlist');
      assert.equal(await page.isDisabled('[data-testid=wl-dialog-save]'), true);
      await page.fill('[data-testid=wl-dialog-name]', 'Tech picks');
      await page.selectOption('[data-testid=wl-dialog-category]', 'sector');
      await page.click('[data-testid=wl-dialog-save]');
      await page.waitForSelector('text=Watchlist created');
      await page.waitForSelector('[data-testid=wl-list][aria-current=true]:has-text("Tech picks")');

      // 2. One symbol, typed in lower case.
      await page.fill('[data-testid=wl-add-input]', 'aapl');
      await page.press('[data-testid=wl-add-input]', 'Enter');
      await page.waitForSelector('text=AAPL added');
      await page.waitForSelector('[data-testid=wl-row][data-symbol=AAPL]');
      assert.deepEqual(await rowSymbols(page), ['AAPL']);
      await page.waitForFunction(() => document.querySelector('[data-testid=wl-add-input]').value === '');
      assert.match(await page.innerText('[data-testid=wl-demo]'), /Demo data/);

      // 3. A file with a header row and duplicates adds each new symbol once.
      const csv = path.join(dataDir, 'symbols.csv');
      await writeFile(csv, 'Symbol,Name\nAAPL,Apple Inc.\n"MSFT";Microsoft\nmsft,again\nNVDA\n');
      await page.setInputFiles('[data-testid=wl-csv-input]', csv);
      await page.waitForSelector('text=Imported 2 symbols');
      await page.waitForSelector('[data-testid=wl-row][data-symbol=NVDA]');
      assert.deepEqual(await rowSymbols(page), ['AAPL', 'MSFT', 'NVDA']);

      // 4. Two selected symbols compared by the built-in analyst; its verdict is marked.
      await page.check('[data-testid=wl-row][data-symbol=AAPL] [data-testid=wl-select]');
      await page.waitForSelector('text=1 selected:', { state: 'detached' });
      await page.check('[data-testid=wl-row][data-symbol=MSFT] [data-testid=wl-select]');
      await page.waitForSelector('text=2 selected:');
      await page.click('[data-testid=wl-compare-run]');
      await page.waitForSelector('[data-testid=wl-verdict]');
      const verdict = await page.innerText('[data-testid=wl-verdict]');
      assert.match(verdict, /AAPL/);
      assert.match(verdict, /MSFT/);
      await page.waitForSelector('[data-testid=wl-verdict-builtin]');
      assert.match(await page.innerText('[data-testid=wl-compare]'), /AI Verdict/);
      await saveScreenshot(page, 'watchlists');
      await page.click('[data-testid=wl-verdict-close]');
      await page.waitForSelector('[data-testid=wl-compare]', { state: 'detached' });

      // 5. Deleting asks first; cancelling keeps the list, confirming deletes it with its symbols.
      await page.click('[data-testid=wl-list][aria-current=true] + details [data-testid=wl-list-menu]');
      await page.click('[data-testid=wl-list-delete]');
      await page.waitForSelector('text=Delete Watchlist');
      await page.click('[data-testid=wl-delete-dialog] >> text=Cancel');
      await page.waitForSelector('[data-testid=wl-delete-dialog]', { state: 'detached' });
      assert.deepEqual(await rowSymbols(page), ['AAPL', 'MSFT', 'NVDA']);
      await page.click('[data-testid=wl-list][aria-current=true] + details [data-testid=wl-list-menu]');
      await page.click('[data-testid=wl-list-delete]');
      await page.click('[data-testid=wl-delete-confirm]');
      await page.waitForSelector('text=Watchlist deleted');
      await page.waitForSelector('[data-testid=wl-list][aria-current=true]:has-text("My Watchlist")');
      assert.doesNotMatch(await page.innerText('[data-testid=wl-sidebar]'), /Tech picks/);
      await page.waitForSelector('text=Your watchlist is empty. Add symbols above.');
      assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
    } finally {
      await context.close();
    }
  });
});
