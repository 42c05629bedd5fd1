// The stock workspace in Chromium: a signed-in user opens a symbol, sees the four
// indicator panels and the probability engine filled (and marked as demo data), reads a
// chart tooltip through the named formatters, opens a second tab and finds both tabs again
// after a reload.

import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

const DEMO_SESSION = '2026-12-11T15:00:00Z'; // a Friday, 10:00 in New York
const PANELS = ['panel-zorvane-y', 'panel-zorvane-x', 'panel-zorvane-z', 'panel-zorvane-e', 'panel-engine'];

async function tabSymbols(page) {
  return page.locator('[data-testid=stock-tab]').evaluateAll((tabs) =>
    tabs.map((t) => (t.getAttribute('aria-selected') === 'true' ? '*' : '') + t.dataset.symbol));
}

describe('stock workspace', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-stocks-'));
    // The demo market's clock stands in a regular New York session, so prices move whatever
    // the time of day the suite runs at.
    app = await startZorvane({ dataDir, settings: { market: { demoClock: DEMO_SESSION } } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('panels filled from demo data, a second tab, tabs kept across a reload', async () => {
    // A reader nine hours ahead of UTC, with a 24-hour clock.
    const { context, page, problems } = await openPage(browser, { timezoneId: 'Asia/Tokyo', locale: 'en-GB' });
    try {
      await signUp(page, app, { email: 'ada@example.com', password: 'stocks-secret' });
      await page.goto(app.at('/stocks?symbol=msft'));
      for (const id of PANELS) await page.waitForSelector(`[data-testid=${id}][data-state=ready]`, { timeout: 10_000 });
      // The address carries the symbol as the tab shows it.
      await page.waitForURL((u) => u.href.endsWith('/stocks?symbol=MSFT'), { timeout: 5_000 });
      assert.equal((await page.innerText('[data-testid=stock-symbol]')).trim(), 'MSFT');
      assert.deepEqual(await tabSymbols(page), ['*MSFT']);

      // Every panel says what it read and that the data is demo data, never "LIVE".
      assert.match(await page.innerText('[data-testid=y-signal]'), /(STRONG BUY|BUY|NEUTRAL|SELL|STRONG SELL)\s*\d+%/);
      assert.match(await page.innerText('[data-testid=engine-probabilities]'), /\d+%/);
      assert.match(await page.innerText('[data-testid=engine-summary]'), /probability of/);
      for (const id of PANELS) {
        const panel = page.locator(`[data-testid=${id}]`);
        assert.equal(await panel.locator('[data-testid=demo-marker]').isVisible(), true, `${id} is marked as demo data`);
        assert.doesNotMatch(await panel.innerText(), /\bLIVE\b|\(Live\)|NaN|Infinity/, id);
      }
      // The price moves while the page is open.
      const firstPrice = (await page.innerText('[data-testid=stock-price]')).trim();
      assert.match(firstPrice, /^\$\d+\.\d\d$/);
      await page.waitForFunction((before) => {
        const now = document.querySelector('[data-testid=stock-price]')?.textContent.trim();
        return now && now !== before && /^\$\d/.test(now);
      }, firstPrice, { timeout: 20_000 });

      // Times read in the reader's zone: the last-update badge, and the headline's tooltip.
      const badge = page.locator('[data-testid=panel-zorvane-y] [data-testid=updated-badge]');
      // Read in one go: a price tick may replace the badge at any moment.
      const { at, text } = await badge.evaluate((b) => ({ at: b.getAttribute('datetime'), text: b.textContent.trim() }));
      const utc = new Date(at);
      const pad = (n) => String(n).padStart(2, '0');
      assert.equal(text, `${pad((utc.getUTCHours() + 9) % 24)}:${pad(utc.getUTCMinutes())}:${pad(utc.getUTCSeconds())}`);
      const ticker = page.locator('[data-testid=news-ticker]');
      await ticker.waitFor({ state: 'visible', timeout: 10_000 });
      assert.equal(await ticker.locator('[data-testid=demo-marker]').isVisible(), true, 'simulated headlines are marked');
      assert.match(await ticker.locator('[data-testid=news-age]').getAttribute('title'), /^Published: \d{1,2} \w{3,4} \d{4}, \d{2}:\d{2}$/);
      // The pointer over the headline holds the rotation; leaving it lets it go on.
      const hoverPost = (state) => page.waitForRequest((r) => r.url().endsWith('/stocks-news-hover') && r.postData() === `hovered=${state}`, { timeout: 5_000 });
      const held = hoverPost(1);
      await ticker.locator('.stock-news__headline').hover();
      await held;
      const released = hoverPost(0);
      await page.mouse.move(5, 5);
      await released;
      // A swipe to the left shows the next headline, to the right the previous one.
      const swipe = (dx) => ticker.evaluate((el, dx) => {
        const at = (x) => new Touch({ identifier: 1, target: el, clientX: x, clientY: 10 });
        el.dispatchEvent(new TouchEvent('touchstart', { bubbles: true, touches: [at(300)], changedTouches: [at(300)] }));
        el.dispatchEvent(new TouchEvent('touchend', { bubbles: true, touches: [], changedTouches: [at(300 + dx)] }));
      }, dx);
      for (const [dx, action] of [[-80, 'stocks-news-next'], [80, 'stocks-news-prev']]) {
        const sent = page.waitForRequest((r) => r.url().endsWith(`/${action}`), { timeout: 5_000 });
        await swipe(dx);
        await sent;
      }

      // Our own candlestick chart is drawn.
      await page.waitForSelector('[data-testid=chart-candles] canvas', { timeout: 10_000 });
      await page.click('[data-testid=y-chart] summary');
      await page.waitForSelector('[data-testid=chart-zorvane-y] canvas', { timeout: 10_000 });
      // Its tooltip reads money flow unshifted and the lines with one decimal (named formatters).
      const yChart = page.locator('[data-testid=chart-zorvane-y]');
      await yChart.scrollIntoViewIfNeeded();
      const box = await yChart.boundingBox();
      await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.5);
      await page.waitForFunction(() => {
        const text = document.querySelector('[data-testid=chart-zorvane-y]')?.innerText ?? '';
        return /MFI\s+-?\d+\.\d(?!\d)/.test(text) && /WT1\s+-?\d+\.\d(?!\d)/.test(text);
      }, null, { timeout: 5_000 });
      await saveScreenshot(page, 'stocks-msft');

      // A second tab opens on AAPL and becomes active; the address follows.
      await page.click('[data-testid=stock-tab-new]');
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=stock-tab]').length === 2);
      await page.waitForURL((u) => u.href.endsWith('/stocks?symbol=AAPL'), { timeout: 5_000 });
      await page.waitForFunction(() => document.querySelector('[data-testid=stock-symbol]')?.textContent.trim() === 'AAPL');
      assert.deepEqual(await tabSymbols(page), ['MSFT', '*AAPL']);

      // A reload finds the window's tabs as they were.
      await page.reload();
      for (const id of PANELS) await page.waitForSelector(`[data-testid=${id}][data-state=ready]`, { timeout: 10_000 });
      assert.deepEqual(await tabSymbols(page), ['MSFT', '*AAPL']);
      assert.ok(page.url().endsWith('/stocks?symbol=AAPL'));

      // Clicking the first tab makes it active again.
      await page.click('[data-testid=stock-tab][data-symbol=MSFT] .stock-tab__symbol');
      await page.waitForURL((u) => u.href.endsWith('/stocks?symbol=MSFT'), { timeout: 5_000 });
      await page.waitForFunction(() => document.querySelector('[data-testid=stock-symbol]')?.textContent.trim() === 'MSFT');
      await saveScreenshot(page, 'stocks-two-tabs');

      // A right-click on a tab opens its menu; "Duplicate Tab" puts an active copy after it
      // and the menu closes.
      await page.click('[data-testid=stock-tab][data-symbol=MSFT]', { button: 'right' });
      const duplicate = page.locator('.stock-tab__menu[open] [role=menuitem]:has-text("Duplicate Tab")');
      await duplicate.waitFor({ state: 'visible', timeout: 5_000 });
      await duplicate.click();
      await page.waitForFunction(() => document.querySelectorAll('[data-testid=stock-tab]').length === 3);
      assert.deepEqual(await tabSymbols(page), ['MSFT', '*MSFT', 'AAPL']);
      assert.equal(await page.locator('.stock-tab__menu[open]').count(), 0);

      // From the keyboard: an arrow key moves to the next tab and Enter opens it.
      await page.focus('[data-testid=stock-tab][data-symbol=MSFT][aria-selected=true] .stock-tab__symbol');
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Enter');
      await page.waitForURL((u) => u.href.endsWith('/stocks?symbol=AAPL'), { timeout: 5_000 });
      assert.deepEqual(await tabSymbols(page), ['MSFT', 'MSFT', '*AAPL']);

      // On a narrow window the side panels become closed sections that open on a click.
      await page.setViewportSize({ width: 820, height: 900 });
      const company = page.locator('[data-testid=company-info]');
      assert.equal(await company.isVisible(), false);
      await page.click('label:has-text("Company Info")');
      await company.waitFor({ state: 'visible', timeout: 5_000 });
      assert.equal(await page.locator('label:has-text("Insights & Analysis")').isVisible(), true);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
