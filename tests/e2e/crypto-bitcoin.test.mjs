// The crypto page's bitcoin cards in Chromium: a signed-in user opens /crypto on BTC/USDT and
// finds the liquidations, the 4-year cycle chart, the sentiment dial, the news and the
// treasuries filled and marked as demo data; filters the treasuries by entity and type; and
// asks the AI chat a question, whose answer streams in from the built-in analyst, marked.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

describe('crypto page: bitcoin cards', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-bitcoin-'));
    app = await startZorvane({ dataDir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('cards filled and marked demo, treasuries filtered, the chat answers', async () => {
    const { context, page, problems } = await openPage(browser, { viewport: { width: 1600, height: 1000 } });
    const text = (selector) => page.innerText(selector);
    // Every chart finds its named formats (the cycle chart's price and date axes among them).
    const missingFormats = [];
    page.on('console', (msg) => {
      if (msg.type() === 'warning' && /no formatter named/.test(msg.text())) missingFormats.push(msg.text());
    });
    try {
      await signUp(page, app, { email: 'btc@example.com', password: 'bitcoin-secret' });
      await page.goto(app.at('/crypto'));

      // 1. Liquidations: the chip names the feed, the risk badge and the hourly chart are drawn.
      await page.waitForSelector('[data-testid=btc-liquidations] [data-testid=btc-risk]', { timeout: 30_000 });
      assert.match(await text('[data-testid=btc-liquidations-chip]'), /^(WebSocket Demo|REST Polling)$/);
      assert.match(await text('[data-testid=btc-liquidations]'), /Demo data/);
      assert.doesNotMatch(await text('[data-testid=btc-liquidations]'), /\bLIVE\b|WebSocket Live/);
      assert.match(await text('[data-testid=btc-ratio]'), /Long \d+\.\d%/);
      await page.waitForSelector('[data-testid=btc-hourly-chart] canvas');

      // 2. The cycle: the log-scale chart, the status grid and the demo mark.
      await page.waitForSelector('[data-testid=btc-cycle-chart] canvas', { timeout: 20_000 });
      assert.match(await text('[data-testid=btc-cycle]'), /Demo data/);
      assert.match(await text('[data-testid=btc-cycle-phase]'), /^(Accumulation|Expansion|Distribution|Correction)$/);
      assert.match(await text('[data-testid=btc-cycle-progress]'), /^\d+\.\d%$/);
      assert.equal(await page.locator('[data-testid=btc-durations]').count(), 4);
      await page.locator('[data-testid=btc-cycle]').scrollIntoViewIfNeeded();
      await saveScreenshot(page, 'crypto-bitcoin-cycle');

      // 3. The sentiment dial: a value in 0..100 with its band, marked demo or cached, never live.
      await page.waitForSelector('[data-testid=btc-fear-greed]');
      const value = Number(await text('[data-testid=btc-fear-greed]'));
      assert.ok(value >= 0 && value <= 100, `Fear & Greed ${value}`);
      assert.match(await text('[data-testid=btc-fear-greed-band]'), /^(Extreme Fear|Fear|Neutral|Greed|Extreme Greed)$/);
      assert.notEqual(await text('[data-testid=btc-sentiment-source]'), 'Live');

      // 4. News: headlines with their tallies, marked demo.
      await page.waitForSelector('[data-testid=btc-news-item]');
      assert.match(await text('[data-testid=btc-news]'), /\d+ articles analyzed/);
      assert.match(await text('[data-testid=btc-news]'), /Demo data/);

      // 5. Treasuries: the demo list, filtered by entity and then by type.
      await page.waitForSelector('[data-testid=btc-treasury-row]');
      assert.match(await text('[data-testid=btc-treasuries]'), /Demo data/);
      const rows = page.locator('[data-testid=btc-treasury-row]');
      const all = await rows.count();
      assert.ok(all > 2, `${all} treasuries`);
      // The first entity's whole name matches it (name or ticker, any case) and fewer others.
      const firstName = (await rows.first().locator('.btc-treasuries__name').innerText()).trim();
      await page.locator('[data-testid=btc-treasury-filter-entity]').fill(firstName.toLowerCase());
      await page.waitForFunction(
        (n) => document.querySelectorAll('[data-testid=btc-treasury-row]').length < n, all);
      assert.ok((await rows.count()) >= 1);
      for (const row of await rows.allInnerTexts())
        assert.ok(row.toLowerCase().includes(firstName.toLowerCase()), row);
      await page.locator('[data-testid=btc-treasury-filter-entity]').fill('');
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid=btc-treasury-row]').length === n, all);
      await page.locator('[data-testid=btc-treasury-filter-type]').fill('zzz-no-such-type');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=btc-treasury-row]').length === 0);
      await page.locator('[data-testid=btc-treasury-filter-type]').fill('');
      await page.waitForFunction((n) => document.querySelectorAll('[data-testid=btc-treasury-row]').length === n, all);
      await page.locator('[data-testid=btc-treasuries]').scrollIntoViewIfNeeded();
      await saveScreenshot(page, 'crypto-bitcoin-treasuries');

      // 6. The AI chat: Enter sends; the answer streams in from the built-in analyst, marked.
      assert.equal(await text('[data-testid=ai-chat-symbol]'), 'BTC');
      const input = page.locator('[data-chat-input]');
      await input.fill('Where does bitcoin stand in its cycle?');
      await input.press('Enter');
      await page.waitForFunction(() => /Where does bitcoin stand in its cycle\?/.test(
        document.querySelector('[data-testid=ai-chat-user]')?.textContent ?? ''), null, { timeout: 15_000 });
      await page.waitForFunction(() => !!document.querySelector('[data-testid=ai-chat-builtin]'), null, { timeout: 30_000 });
      const answers = page.locator('[data-testid=ai-chat-assistant]');
      assert.equal(await answers.count(), 2);
      assert.ok((await answers.nth(1).innerText()).trim().length > 20);
      await page.locator('[data-testid=ai-chat]').scrollIntoViewIfNeeded();
      await saveScreenshot(page, 'crypto-bitcoin-chat');
      assert.deepEqual(missingFormats, []);
      assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
    } finally {
      await context.close();
    }
  });
});
