// The crypto page in Chromium: a new signed-in user opens /crypto, sees BTC/USDT's price
// with the order book and the heat map moving (all marked as demo data), switches the pair
// with the search from the keyboard and opens a second tab.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

async function tabSymbols(page) {
  return page.locator('[data-testid=crypto-tabs] [data-testid=stock-tab]').evaluateAll((tabs) =>
    tabs.map((t) => (t.getAttribute('aria-selected') === 'true' ? '*' : '') + t.dataset.symbol));
}

const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent.trim() ?? '', sel);

describe('crypto page', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-crypto-'));
    app = await startZorvane({ dataDir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('live demo market, pair search by keyboard, a second tab', async () => {
    const { context, page, problems } = await openPage(browser);
    try {
      await signUp(page, app, { email: 'satoshi@example.com', password: 'crypto-secret' });
      await page.goto(app.at('/crypto'));
      await page.waitForSelector('[data-testid=crypto-symbol]', { timeout: 20_000 });
      assert.equal(await text(page, '[data-testid=crypto-symbol]'), 'BTC/USDT');
      assert.deepEqual(await tabSymbols(page), ['*BTCUSDT']);
      // The price arrives, marked as demo data (never "LIVE").
      await page.waitForFunction(() => /^\$\d{1,3}(,\d{3})*\.\d\d$/.test(
        document.querySelector('[data-testid=crypto-price]')?.textContent.trim() ?? ''), null, { timeout: 15_000 });
      const quote = page.locator('.crypto__quote');
      assert.equal(await quote.locator('[data-testid=demo-marker]').isVisible(), true);
      assert.doesNotMatch(await quote.innerText(), /\bLIVE\b/);

      // The order book streams: filled ladders, and its figures change.
      const book = page.locator('[data-testid=book-card]');
      await page.waitForSelector('[data-testid=book-card] [data-testid=bid-row]', { timeout: 15_000 });
      assert.match(await book.innerText(), /Price \(USDT\)/);
      assert.match(await book.innerText(), /Amount \(BTC\)/);
      assert.equal(await book.locator('[data-testid=demo-marker]').isVisible(), true);
      const firstBook = await page.getAttribute('[data-testid=book-card]', 'data-updated');
      await page.waitForFunction((before) =>
        document.querySelector('[data-testid=book-card]')?.getAttribute('data-updated') !== before, firstBook, { timeout: 10_000 });
      assert.doesNotMatch(await book.innerText(), /NaN|Infinity/);

      // The heat map: twenty bubbles, whose prices move.
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=heat-bubble]').length === 20, null, { timeout: 15_000 });
      const heatPrices = () => page.locator('[data-testid=heat-price]').allInnerTexts();
      const firstHeat = (await heatPrices()).join('|');
      await page.waitForFunction((before) =>
        [...document.querySelectorAll('[data-testid=heat-price]')].map((e) => e.textContent).join('|') !== before,
        firstHeat, { timeout: 20_000 });
      await saveScreenshot(page, 'crypto-btc');

      // The search from the keyboard: type, move down, choose with Enter.
      await page.waitForSelector('[data-testid=crypto-search-row]', { state: 'attached', timeout: 10_000 });
      await page.focus('[data-testid=crypto-search-input]');
      await page.keyboard.type('sol');
      assert.equal(await page.inputValue('[data-testid=crypto-search-input]'), 'SOL');
      await page.waitForFunction(() => {
        const shown = [...document.querySelectorAll('[data-testid=crypto-search-row]')].filter((r) => !r.hidden);
        return shown.length >= 1 && shown.every((r) => r.dataset.symbol.includes('SOL'));
      }, null, { timeout: 5_000 }).catch(() => {});
      const visible = await page.locator('[data-testid=crypto-search-row]:visible').evaluateAll((rows) => rows.map((r) => r.dataset.symbol));
      assert.ok(visible.length >= 1 && visible.every((s) => s.includes('SOL')), visible.join(','));
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid ?? ''), '');
      await page.focus('[data-testid=crypto-search-input]');
      await page.fill('[data-testid=crypto-search-input]', '');
      await page.keyboard.type('E');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowUp');
      const chosen = await page.evaluate(() => document.querySelector('[data-testid=crypto-search-row][aria-selected=true]')?.dataset.symbol);
      assert.ok(chosen, 'a row is highlighted');
      await page.keyboard.press('Enter');
      await page.waitForFunction((sym) => document.querySelector('[data-testid=crypto-tabs] [aria-selected=true]')?.dataset.symbol === sym, chosen, { timeout: 10_000 });
      assert.equal(await page.inputValue('[data-testid=crypto-search-input]'), '');
      await page.waitForFunction((sym) => document.querySelector('[data-testid=book-card] .crypto-subtitle')?.textContent.startsWith(sym), chosen, { timeout: 10_000 });

      // A new tab opens on ETH/USDT and becomes active.
      await page.click('[data-testid=crypto-tab-new]');
      await page.waitForFunction(() => document.querySelector('[data-testid=crypto-symbol]')?.textContent.trim() === 'ETH/USDT', null, { timeout: 10_000 });
      assert.deepEqual(await tabSymbols(page), [chosen, '*ETHUSDT']);
      await page.waitForFunction(() => /Amount \(ETH\)/.test(document.querySelector('[data-testid=book-card]')?.textContent ?? ''), null, { timeout: 10_000 });
      await saveScreenshot(page, 'crypto-two-tabs');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
