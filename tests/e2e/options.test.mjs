// The options page in Chromium: a signed-in user opens /options, sees the flow marked as
// static sample data, switches to the chain, changes its expiration and strike range, then
// builds an iron condor on the Trading Tools tab and reads its figures, and adds a ticker.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

describe('options page', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-options-'));
    app = await startZorvane({ dataDir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('flow, chain with expiration and range, iron condor in the builder', async () => {
    const { context, page, problems } = await openPage(browser);
    const rows = () => page.locator('[data-testid=options-chain-row]');
    try {
      await signUp(page, app, { email: 'opt@example.com', password: 'options-secret' });
      // The sidebar's Options item leads to the page and no longer says "Coming Soon".
      assert.doesNotMatch(await page.innerText('[data-testid=nav-Options]'), /Coming Soon/);
      await page.click('[data-testid=nav-Options]');
      await page.waitForSelector('[data-testid=options-page]');
      assert.match(await page.innerText('h1'), /Options Intelligence/);
      assert.equal(await page.innerText('[data-testid=options-static-badge]'), 'Static Data Mode');

      // 1. The flow tab: SPY's volume flow chart and 25 trades for each of SPY and QQQ.
      await page.waitForSelector('[data-testid=options-volume-chart] canvas');
      assert.equal(await page.innerText('[data-testid=options-uoa-count]'), '50 trades');
      assert.equal(await page.locator('[data-testid=options-uoa-row]').count(), 50);
      await saveScreenshot(page, 'options-flow');

      // 2. The chain: SPY's ATM strike is 350, so ±10% shows 315..385.
      await page.click('[data-testid=options-tab-chain]');
      await page.waitForSelector('[data-testid=options-chain-row]');
      assert.equal(await rows().count(), 15);
      assert.equal(await rows().first().getAttribute('data-strike'), '315');
      assert.match(await page.innerText('.options-row--atm'), /\$350\s*ATM/);

      // Another expiration draws a fresh chain for it; the choice stays.
      await page.selectOption('[data-testid=options-expiration]', '2026-03-21');
      await page.waitForFunction(
        () => document.querySelector('[data-testid=options-expiration]')?.value === '2026-03-21',
      );
      assert.equal(await rows().count(), 15);

      // The widest range shows the whole chain, 275..425.
      await page.locator('[data-testid=options-range]').fill('30');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=options-chain-row]').length === 31);
      assert.equal(await page.innerText('[data-testid=options-range-label]'), '±30%');
      assert.equal(await rows().first().getAttribute('data-strike'), '275');
      assert.equal(await rows().last().getAttribute('data-strike'), '425');
      await saveScreenshot(page, 'options-chain');

      // 3. Trading Tools: an iron condor around SPY's bar price 478.32.
      await page.click('[data-testid=options-tab-tools]');
      await page.waitForSelector('[data-testid=options-builder]');
      assert.equal(await page.innerText('[data-testid=options-builder-spot]'), '$478.32');
      await page.selectOption('[data-testid=options-preset]', 'iron-condor');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=options-leg]').length === 4);
      const figure = (id) => page.innerText(`[data-testid=${id}]`);
      assert.match(await figure('options-max-profit'), /\$250$/);
      assert.match(await figure('options-max-loss'), /\$-2,150$/);
      assert.match(await figure('options-net-premium'), /\+250$/);
      assert.match(await figure('options-risk-reward'), /0\.12:1$/);
      assert.match(await page.innerText('[data-testid=options-summary]'), /-1\s*PUT @ \$454 for \$2\s*\(30 DTE\)/);
      await page.waitForSelector('[data-testid=options-payoff-chart] canvas');

      // Editing a leg recomputes: two of the bought calls.
      const quantity = page.locator('[data-testid=options-leg]').nth(3).locator('[data-testid=options-leg-quantity]');
      await quantity.fill('2');
      await quantity.blur();
      await page.waitForFunction(() => /\+2\s*CALL @ \$526/.test(document.querySelector('[data-testid=options-summary]')?.textContent || ''));
      assert.match(await figure('options-net-premium'), /\+175$/);
      await page.locator('[data-testid=options-payoff-chart]').scrollIntoViewIfNeeded();
      await saveScreenshot(page, 'options-tools');

      // 4. Add Ticker: the field has focus, Escape closes, Enter adds the typed symbol.
      await page.click('[data-testid=options-add-ticker]');
      await page.waitForSelector('[data-testid=options-add-input]:focus');
      await page.keyboard.press('Escape');
      await page.waitForSelector('[data-testid=options-add-dialog]', { state: 'detached' });
      await page.click('[data-testid=options-add-ticker]');
      await page.waitForSelector('[data-testid=options-add-input]:focus');
      await page.keyboard.type('nvda');
      await page.waitForFunction(
        () => document.querySelector('[data-testid=options-add-submit]')?.textContent === 'Add "NVDA"',
      );
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-testid=options-ticker-NVDA].options-ticker--active');
      assert.equal(await page.innerText('[data-testid=options-builder-symbol]'), 'NVDA');
      assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
    } finally {
      await context.close();
    }
  });
});
