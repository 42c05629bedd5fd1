// The macro page in Chromium on the demo market: the signal-alignment panel, the composite
// score and the seven series panels fill from the demo macro series, say they are demo data
// (nothing on the page claims to be live), the composite agrees with the header's Macro
// badge, the dollar ring counts up to its score in the page, and the alignment panel folds and unfolds
// from its header. The sentiment, narrative and pulse panels fill from the demo market too,
// say so, and the narrative comes from the built-in analyst.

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
      // Every number the dollar ring shows, in order (the page counts it up from 0).
      await page.addInitScript(() => {
        window.dollarTexts = [];
        new MutationObserver(() => {
          const text = document.querySelector('[data-testid=dollar-score]')?.textContent;
          if (text !== undefined && window.dollarTexts[window.dollarTexts.length - 1] !== text) window.dollarTexts.push(text);
        }).observe(document, { childList: true, subtree: true, characterData: true });
      });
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
      // The ring counted up from 0 to its score, step by step, and stopped there.
      const score = await page.getAttribute('[data-testid=dollar-score]', 'data-count-up');
      await page.waitForFunction((s) => window.dollarTexts.at(-1) === s, score);
      const texts = (await page.evaluate(() => window.dollarTexts)).map(Number);
      assert.equal(texts[0], 0);
      assert.ok(texts.length > 2, `${texts}`);
      assert.deepEqual([...texts].sort((a, b) => a - b), texts);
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

  test('fills the sentiment, narrative and pulse panels and marks them demo', async () => {
    const { context, page, problems } = await openPage(browser, { viewport: { width: 1400, height: 1400 } });
    try {
      // The program keeps one session: sign up only when no one is signed in yet.
      await page.goto(app.at('/macro'));
      if (new URL(page.url()).pathname !== '/macro') {
        await signUp(page, app, { email: 'macro-pulse@example.com', password: 'macro-secret' });
        await page.goto(app.at('/macro'));
      }
      await page.waitForSelector('[data-testid=sentiment-score]');
      await page.waitForSelector('[data-testid=pulse-score]');
      await page.waitForSelector('[data-testid=narrative-summary]');

      // Where each panel sits: sentiment tops the left column, the narrative then the pulse the right one.
      const cards = (column) =>
        page.$$eval(`[data-testid=${column}] .macro-card`, (els) => els.map((el) => el.dataset.testid));
      assert.deepEqual((await cards('macro-left')).slice(0, 2), ['macro-sentiment', 'macro-composite']);
      assert.deepEqual((await cards('macro-right')).slice(0, 2), ['macro-narrative', 'macro-pulse']);

      // Filled from the demo market, and saying so.
      for (const id of ['sentiment-source', 'pulse-source', 'narrative-source']) {
        assert.equal(await page.innerText(`[data-testid=${id}]`), 'Demo data', id);
      }
      const sentiment = Number(await page.innerText('[data-testid=sentiment-score]'));
      assert.ok(sentiment >= 0 && sentiment <= 100);
      assert.ok((await page.locator('[data-testid=sentiment-rows] .sentiment-row').count()) > 0);
      assert.equal(await page.locator('[data-testid=pulse-wheel] .pulse-spoke').count(), 8);
      assert.ok((await page.locator('[data-testid=pulse-assets] .pulse-asset').count()) >= 6);
      assert.ok((await page.locator('[data-testid=pulse-events] .pulse-event').count()) > 0);
      // The pulse's score is the server's composite of the same demo series as the header's
      // badge, read moments apart.
      const pulse = Number(await page.innerText('[data-testid=pulse-score]'));
      const header = Number((await page.innerText('[data-testid=macro-score]')).trim());
      assert.ok(Math.abs(pulse - header) <= 2, `pulse ${pulse}, header ${header}`);

      // The narrative came from the built-in analyst and says so.
      assert.equal(await page.innerText('[data-testid=narrative-builtin]'), 'Built-in analyst');
      assert.ok((await page.innerText('[data-testid=narrative-summary]')).length > 20);

      // A gauge opens its details, and closes them again.
      await page.click('[data-testid=pulse-wheel] .pulse-spoke >> nth=0');
      await page.waitForSelector('[data-testid=pulse-spoke-detail]');
      await page.click('[data-testid=pulse-wheel] .pulse-spoke >> nth=0');
      await page.waitForSelector('[data-testid=pulse-spoke-detail]', { state: 'detached' });

      // Refresh asks again; the button comes back once the answer is in.
      await page.click('[data-testid=narrative-refresh]');
      await page.waitForSelector('[data-testid=narrative-refresh]:not([disabled])');
      await page.waitForSelector('[data-testid=narrative-updated]');

      assert.doesNotMatch(await page.innerText('[data-testid=macro-page]'), /\bLive\b/);
      await saveScreenshot(page, 'macro-pulse');
      assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
    } finally {
      await context.close();
    }
  });
});
