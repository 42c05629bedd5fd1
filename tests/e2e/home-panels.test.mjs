// The daily brief's trading-day panels in Chromium: pre-market structure, sector rotation and
// hot stocks on the left, insider trades, yesterday's lessons and the news on the right, all
// filled from the demo market and marked as demo data; the hot stocks tabs and "Log Trade",
// and the lessons fold.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

describe('daily brief panels', () => {
  let app;
  let browser;

  before(async () => {
    app = await startZorvane();
    browser = await launchBrowser();
    const { context, page } = await openPage(browser);
    await signUp(page, app, { email: 'panels@example.com', password: 'e2e-secret' });
    await context.close();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('every panel is filled from the demo market and says it is demo data', async () => {
    const { context, page, problems } = await openPage(browser, { viewport: { width: 1400, height: 2000 } });
    try {
      const response = await page.goto(app.url);
      assert.equal(response.status(), 200);
      // The columns hold the panels in their places.
      const left = page.locator('[data-testid=brief-left]');
      const right = page.locator('[data-testid=brief-right]');
      for (const id of ['pre-market', 'sector-rotation', 'hot-stocks']) {
        await left.locator(`[data-testid=${id}]`).waitFor({ timeout: 15_000 });
      }
      for (const id of ['insider-trades', 'lessons', 'news-narrative']) {
        await right.locator(`[data-testid=${id}]`).waitFor({ timeout: 15_000 });
      }

      // Pre-market: five levels, a context line, a demo mark and no "Live".
      await page.waitForSelector('[data-testid=pre-market-level]', { timeout: 15_000 });
      assert.equal(await page.locator('[data-testid=pre-market-level]').count(), 5);
      assert.equal(await page.innerText('[data-testid=pre-market-source]'), 'Demo data');
      assert.ok((await page.innerText('[data-testid=pre-market-context]')).length > 10);
      assert.doesNotMatch(await page.innerText('[data-testid=pre-market]'), /\bLive\b|Infinity|NaN/);

      // Sectors: the demo world's eleven sectors, marked.
      await page.waitForSelector('[data-testid=sector-tile]', { timeout: 15_000 });
      assert.equal(await page.locator('[data-testid=sector-tile]').count(), 11);
      assert.equal(await page.innerText('[data-testid=sector-source]'), 'Demo data');

      // Hot stocks: eight gainers, signs from the value, "Log Trade" into the journal.
      await page.waitForSelector('[data-testid=hot-card]', { timeout: 15_000 });
      assert.equal(await page.locator('[data-testid=hot-card]').count(), 8);
      assert.equal(await page.innerText('[data-testid=hot-source]'), 'Demo data');
      for (const change of await page.locator('[data-testid=hot-change]').allInnerTexts()) {
        assert.match(change, /^[▲▼] [+-]?\d+\.\d\d%$/);
      }
      const symbol = await page.locator('[data-testid=hot-card]').first().getAttribute('data-symbol');
      assert.equal(
        await page.locator('[data-testid=hot-log-trade]').first().getAttribute('href'),
        `/journal?symbol=${symbol}`,
      );
      await page.click('[data-testid=hot-tab-actives]');
      await page.waitForFunction(() => document.querySelector('[data-testid=hot-stocks]')?.innerText.includes('Top 8 Most Active'));
      assert.match(await page.innerText('[data-testid=hot-stocks]'), /Vol: /);

      // Insider trades and news: rows and cards from the demo world.
      await page.waitForSelector('[data-testid=insider-row]', { timeout: 15_000 });
      assert.equal(await page.innerText('[data-testid=insider-source]'), 'Demo data');
      await page.waitForSelector('[data-testid=news-card]', { timeout: 15_000 });
      assert.equal(await page.innerText('[data-testid=news-source]'), 'Demo data');
      assert.ok((await page.locator('[data-testid=news-macro] [data-testid=news-card]').count()) > 0);

      // Lessons: folded at first; opened, the four drivers and the adjustment.
      assert.equal(await page.locator('[data-testid=lessons-conditions]').count(), 0);
      await page.click('[data-testid=lessons-toggle]');
      await page.waitForSelector('[data-testid=lessons-conditions]', { timeout: 5_000 });
      assert.equal(await page.locator('[data-testid=lessons-driver]').count(), 4);
      assert.match(await page.innerText('[data-testid=lessons]'), /No personal trades logged yesterday/);
      assert.ok((await page.innerText('[data-testid=lessons-adjustment]')).length > 10);

      await saveScreenshot(page, 'daily-brief-panels');
      assert.doesNotMatch(await page.innerText('[data-testid=daily-brief]'), /\bLIVE\b|\+-/);
      assert.deepEqual(problems, [], 'no console errors or page errors on the daily brief');

      // "Log Trade" opens the journal with the symbol.
      await page.click('[data-testid=hot-tab-gainers]');
      await page.waitForFunction(() => document.querySelector('[data-testid=hot-stocks]')?.innerText.includes('Top 8 Biggest Gainers'));
      await page.locator('[data-testid=hot-log-trade]').first().click();
      await page.waitForURL((url) => url.pathname === '/journal' && url.searchParams.get('symbol') === symbol, { timeout: 10_000 });
    } finally {
      await context.close();
    }
  });
});
