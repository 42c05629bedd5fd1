// The macro page in Chromium on the demo market: the signal-alignment panel, the composite
// score and the seven series panels fill from the demo macro series, say they are demo data
// (nothing on the page claims to be live), the composite agrees with the header's Macro
// badge, the dollar ring counts up to its score, and the alignment panel folds and unfolds
// from its header.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

describe('macro page', () => {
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

  test('reads the demo macro picture and says it is demo data', async () => {
    const { context, page, problems } = await openPage(browser, { viewport: { width: 1400, height: 1200 } });
    try {
      await signUp(page, app, { email: 'macro@example.com', password: 'macro-secret' });
      await page.goto(app.at('/macro'));
      await page.waitForSelector('[data-testid=aligned-count]');
      await page.waitForSelector('[data-testid=composite-score]');

      // The seven series panels fill from the demo market, in their columns, and say so.
      const left = ['macro-liquidity', 'macro-rates', 'macro-dollar', 'macro-credit'];
      const right = ['macro-energy', 'macro-breadth', 'macro-volatility'];
      for (const id of [...left, ...right]) await page.waitForSelector(`[data-testid=${id}] [data-testid=series-source]`);
      assert.deepEqual(await page.locator('[data-testid=series-source]').allInnerTexts(), Array(7).fill('Demo data'));
      const cards = (column) =>
        page.$$eval(`[data-testid=${column}] .card`, (els) => els.map((el) => el.dataset.testid));
      assert.deepEqual((await cards('macro-left')).slice(-4), left);
      assert.deepEqual((await cards('macro-right')).slice(-3), right);
      await page.waitForFunction(
        () =>
          Math.abs(
            Number(document.querySelector('[data-testid=dollar-score]')?.textContent) -
              Number(document.querySelector('[data-testid=dollar-ring] circle[data-arc]')?.dataset.arc) / 2.83,
          ) < 0.1,
      );
      for (const chart of ['yield-curve-chart', 'dxy-trend-chart', 'sector-participation-chart', 'vix-trend-chart'])
        await page.waitForSelector(`[data-testid=${chart}] canvas`);

      const count = Number(await page.innerText('[data-testid=aligned-count]'));
      assert.ok(count >= 0 && count <= 8);
      const regime = await page.innerText('[data-testid=regime-badge]');
      assert.ok(
        ['Risk-On', 'Risk-Off', 'High Volatility', 'Trend-Dominant', 'Range-Bound', 'Neutral / Selective'].includes(regime),
        regime,
      );
      const groups = await Promise.all(
        ['matters-now', 'matters-later', 'matters-ignore'].map((id) =>
          page.locator(`[data-testid=${id}] .macro-signal`).count(),
        ),
      );
      assert.equal(groups.reduce((a, b) => a + b, 0), 8);
      assert.equal(await page.locator('[data-testid=all-signals] .macro-chip').count(), 8);
      const width = await page.$eval('[data-testid=alignment-bar]', (el) => el.style.width);
      assert.equal(parseFloat(width), (count / 8) * 100);

      // Demo figures are marked, and nothing on the page says "Live".
      const badges = await page.locator('[data-testid=source-badge]').allInnerTexts();
      assert.deepEqual(badges, ['Demo data', 'Demo data']);
      assert.doesNotMatch(await page.innerText('[data-testid=macro-page]'), /\bLive\b/);
      assert.equal(await page.innerText('[data-testid=modelled-marker]'), 'Modelled');

      // The composite is the header's Macro badge.
      await page.waitForFunction(() => /\d/.test(document.querySelector('[data-testid=macro-score]')?.textContent || ''));
      assert.equal(
        await page.innerText('[data-testid=composite-score]'),
        (await page.innerText('[data-testid=macro-score]')).trim(),
      );
      await page.waitForSelector('[data-testid=macro-history-chart] canvas');

      // The header folds the alignment panel, and unfolds it again.
      await page.click('[data-testid=uniformity-toggle]');
      await page.waitForSelector('[data-testid=all-signals]', { state: 'detached' });
      assert.equal(await page.getAttribute('[data-testid=uniformity-toggle]', 'aria-expanded'), 'false');
      await page.click('[data-testid=uniformity-toggle]');
      await page.waitForSelector('[data-testid=all-signals]');

      await saveScreenshot(page, 'macro');
      assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
    } finally {
      await context.close();
    }
  });
});
