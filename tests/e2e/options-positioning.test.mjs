// The options page's volatility and positioning views in Chromium: a signed-in user opens
// /options, opens Trading Tools, sees the 3-D volatility surface drawn (WebGL), turns it by
// dragging, and finds the gamma exposure dashboard and the open-interest heatmap filled from
// the demo market; clicking a heatmap cell opens its strike sheet.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

describe('options volatility and positioning views', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-positioning-'));
    app = await startZorvane({ dataDir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('surface drawn and turned, gamma exposure and heatmap filled', async () => {
    const { context, page, problems } = await openPage(browser);
    const surfaceBundle = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/assets/zorvane-surface3d.js')) surfaceBundle.push(r.url());
    });
    try {
      await signUp(page, app, { email: 'vol@example.com', password: 'volatility-secret' });
      await page.goto(app.at('/options'));
      await page.waitForSelector('[data-testid=options-page]');
      // The 3-D plot is fetched only once a surface is shown.
      assert.equal(surfaceBundle.length, 0);

      await page.click('[data-testid=options-tab-tools]');
      const plot = page.locator('[data-testid=vol-surface-plot]');
      await plot.waitFor();
      await page.waitForSelector('[data-testid=vol-surface-plot][data-surface3d-ready]', { timeout: 20_000 });
      assert.equal(surfaceBundle.length, 1);
      assert.match(await page.innerText('[data-testid=vol-surface]'), /Implied Volatility Surface[\s\S]*Spot: \$\d+\.\d\d \| ATM: \$\d+\.\d\d/);
      assert.match(await page.innerText('[data-testid=vol-surface-source]'), /Demo data/);

      // Turning the surface: the picture changes under a drag.
      await plot.scrollIntoViewIfNeeded();
      await page.waitForTimeout(500);
      const box = await plot.boundingBox();
      const before = await plot.screenshot();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 + 160, box.y + box.height / 2 + 30, { steps: 12 });
      await page.mouse.up();
      await page.waitForTimeout(500);
      const after = await plot.screenshot();
      assert.ok(!before.equals(after), 'the surface turned under the drag');

      // The gamma exposure dashboard and the heatmap, filled from the demo market.
      await page.waitForSelector('[data-testid=vol-gex-total]');
      assert.match(await page.innerText('[data-testid=vol-gex-total]'), /^-?\d+(\.\d)?[KMB]?$/);
      assert.match(await page.innerText('[data-testid=vol-gex-hedging]'), /(BUY|SELL)\s+\S+\s+shares/);
      assert.match(await page.innerText('[data-testid=vol-gex-levels]'), /Call Wall\s+\$\d+[\s\S]*Zero Gamma[\s\S]*Put Wall\s+\$\d+/);
      await page.waitForSelector('[data-testid=vol-gex-bars] canvas');
      await page.waitForSelector('[data-testid=vol-heat-cell]');
      assert.ok((await page.locator('[data-testid=vol-heat-cell]').count()) > 20);
      assert.match(await page.innerText('[data-testid=vol-heat-info]'), /Spot: \$\d+\.\d\d\s*\|\s*ATM Strike: \$\d+/);
      await page.locator('[data-testid=vol-heat-cell]').first().hover();
      assert.match(await page.innerText('[data-testid=vol-heat-info]'), /\|\s*Hovering: \w{3} \d+ @ \$\d+ - \S+ OI/);

      // A cell's sheet, then the puts side of the surface keeps the plot.
      await page.locator('[data-testid=vol-heat-cell]').first().click();
      await page.waitForSelector('[data-testid=vol-sheet]');
      assert.match(await page.innerText('[data-testid=vol-sheet]'), /Strike Details[\s\S]*Call OI[\s\S]*Put Greeks/);
      await page.click('[data-testid=vol-sheet-close]');
      await page.waitForSelector('[data-testid=vol-sheet]', { state: 'detached' });
      await page.click('[data-testid=vol-surface-side]');
      await page.waitForSelector('[data-testid=vol-surface-side][aria-checked=true]');
      assert.equal(await page.getAttribute('[data-testid=vol-surface-plot]', 'data-surface3d-ready'), '1');

      await page.waitForSelector('[data-testid=vol-pc-chart] canvas');
      assert.match(await page.innerText('[data-testid=vol-pc-latest]'), /^\d\.\d{3}$/);
      await saveScreenshot(page, 'options-positioning');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
