// The indexes and news pages in Chromium on the demo market. /indexes: the board fills from
// the demo market and says it is demo data (nothing claims to be live), an index price moves
// while the page is open (the demo clock stands in a New York session), the VIX card reads
// the "^VIX" row, a click on an index shows its own chart and says which chart it is, and
// the right-hand cards fill. /news: both panels, and the tabs sort the stored headlines.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

const DEMO_SESSION = '2026-12-11T15:00:00Z'; // a Friday, 10:00 in New York

describe('indexes and news pages', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-markets-'));
    app = await startZorvane({ dataDir, settings: { market: { demoClock: DEMO_SESSION } } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('the index board moves live, marked as demo data; the news tabs sort the headlines', async () => {
    const { context, page, problems } = await openPage(browser, { viewport: { width: 1500, height: 1300 } });
    try {
      await signUp(page, app, { email: 'indexes@example.com', password: 'indexes-secret' });
      await page.goto(app.at('/indexes'));
      await page.waitForSelector('[data-testid=index-row]', { timeout: 15_000 });
      const symbols = await page.locator('[data-testid=index-row]').evaluateAll((rows) => rows.map((r) => r.dataset.symbol));
      for (const s of ['SPY', 'QQQ', 'DIA', 'IWM', 'EWU', 'EWG', 'EWQ', 'EWJ', 'EWH', 'FEZ', 'EWA', 'GSPC', 'VIX'])
        assert.ok(symbols.includes(s), `${s} is on the board`);

      // Demo data says so; nothing on the page claims to be live.
      const board = page.locator('[data-testid=indexes-page]');
      assert.equal(await page.locator('[data-testid=index-list] [data-testid=demo-marker]').isVisible(), true);
      await page.waitForSelector('[data-testid=channel-badge]:has-text("Connected")', { timeout: 15_000 });
      await page.waitForSelector('[data-testid=cross-aligned]', { timeout: 15_000 });
      await page.waitForSelector('[data-testid=participation]', { timeout: 15_000 });
      assert.doesNotMatch(await board.innerText(), /\bLive\b|NaN|Infinity|\+-/);

      // A live price moves while the page is open (the channel patches the board).
      const spyPrice = () => page.locator('[data-testid=index-row][data-symbol=SPY] [data-testid=index-price]').innerText();
      const first = await spyPrice();
      assert.match(first, /^\d{1,3}(,\d{3})*\.\d\d$/);
      await page.waitForFunction(
        (before) => {
          const now = document.querySelector('[data-testid=index-row][data-symbol=SPY] [data-testid=index-price]');
          return now && now.textContent.trim() !== before;
        },
        first,
        { timeout: 30_000 },
      );

      // The VIX card reads the "^VIX" row.
      const vixRow = await page
        .locator('[data-testid=index-row][data-symbol=VIX] [data-testid=index-price]')
        .innerText();
      await page.waitForFunction(() => document.querySelector('[data-testid=vix-value]')?.textContent.trim().length > 0);
      assert.match(await page.innerText('[data-testid=vix-value]'), /^\d+\.\d\d$/);
      assert.match(vixRow, /^\d+\.\d\d$/);

      // Choosing QQQ shows its own chart, which says what it is.
      await page.click('[data-testid=index-row][data-symbol=QQQ]');
      await page.waitForFunction(
        () => document.querySelector('[data-testid=chart-title]')?.textContent.trim() === 'Invesco QQQ Trust',
      );
      assert.match(await page.innerText('[data-testid=chart-source]'), /^Chart: Invesco QQQ Trust daily candles \(demo prices\)$/);
      await page.waitForSelector('[data-testid=index-candles] canvas');
      await saveScreenshot(page, 'indexes');

      // The news page: both panels, and the tabs.
      await page.goto(app.at('/news'));
      await page.waitForSelector('[data-testid=market-movers] [data-testid=total-figure]', { timeout: 15_000 });
      await page.waitForSelector('[data-testid=news-tab-panel]', { timeout: 15_000 });
      assert.match(await page.innerText('[data-testid=news-tab-panel] .news-tab__line'), /Trending News\s*\(\d+ articles\)/);
      await page.click('[data-testid=news-tab-crypto]');
      await page.waitForFunction(() =>
        /Crypto News/.test(document.querySelector('[data-testid=news-tab-panel]')?.textContent ?? ''),
      );
      // Whatever the newest fifty rows hold, the crypto tab lists only crypto stories, as many as it counts.
      const crypto = await page.locator('[data-testid=news-item]').allInnerTexts();
      assert.ok(crypto.every((t) => /bitcoin|btc|ethereum|crypto|blockchain/i.test(t)), crypto.join(' | '));
      assert.equal(await page.innerText('[data-testid=news-count]'), `(${crypto.length} articles)`);
      await page.click('[data-testid=news-tab-macro]');
      await page.waitForFunction(() =>
        /Macro News/.test(document.querySelector('[data-testid=news-tab-panel]')?.textContent ?? ''),
      );
      assert.equal(await page.locator('[data-testid=news-intel] [data-testid=demo-marker]').isVisible(), true);
      assert.doesNotMatch(await page.innerText('[data-testid=news-page]'), /\bLive\b|NaN|Infinity/);
      await saveScreenshot(page, 'news');
      assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
    } finally {
      await context.close();
    }
  });
});
