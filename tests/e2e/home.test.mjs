// The home page (the daily brief: dark theme, its regime panel filled from the demo macro
// series and marked as demo), and the runtime check: a live clock panel pushed over the
// view's stream, a chart that is updated in place, and an action that resets the counter.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

const PANEL = '#panel-runtime-clock';
const TICKS = '[data-testid=tick-count]';
const CHART = '[data-testid=runtime-chart]';

/**
 * Runs in the page: the number of data points across all series (or datasets)
 * of the chart's data-chart option; false while that is not above `floor`,
 * null while there is no chart element or option.
 */
function chartPoints([selector, floor = -1]) {
  const el = document.querySelector(selector);
  if (!el) return null;
  let option;
  try {
    option = JSON.parse(el.getAttribute('data-chart') || 'null');
  } catch {
    return null;
  }
  if (!option) return null;
  const series = Array.isArray(option.series) ? option.series : option.series ? [option.series] : [];
  let points = 0;
  for (const s of series) points += Array.isArray(s.data) ? s.data.length : 0;
  if (points === 0 && option.dataset) {
    const sets = Array.isArray(option.dataset) ? option.dataset : [option.dataset];
    for (const d of sets) points += Array.isArray(d.source) ? d.source.length : 0;
  }
  return points > floor ? points : false;
}

describe('home page and runtime check', () => {
  let app;
  let browser;

  before(async () => {
    app = await startZorvane();
    browser = await launchBrowser();
    // Pages sit behind sign-in: one account for the whole suite.
    const { context, page } = await openPage(browser);
    await signUp(page, app, { email: 'home@example.com', password: 'e2e-secret' });
    await context.close();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
  });

  test('is served with the dark theme and raises no console errors', async () => {
    const { context, page, problems } = await openPage(browser);
    try {
      const response = await page.goto(app.at('/runtime'));
      assert.equal(response.status(), 200);
      await page.waitForSelector(PANEL);

      const colours = await page.evaluate(() => {
        const probe = document.createElement('div');
        probe.style.backgroundColor = 'hsl(215 25% 8%)';
        document.body.append(probe);
        const expected = getComputedStyle(probe).backgroundColor;
        probe.remove();
        return { body: getComputedStyle(document.body).backgroundColor, expected };
      });
      assert.equal(colours.body, colours.expected, 'body background is the background token');

      // Let the stream deliver a push and the page report some input, so
      // errors from either would show up.
      const before = await page.textContent(PANEL);
      await page.waitForFunction(
        ([sel, text]) => document.querySelector(sel)?.textContent !== text,
        [PANEL, before],
        { timeout: 3_000 },
      );
      await page.waitForSelector(`${CHART} canvas`, { timeout: 5_000 });
      await saveScreenshot(page, 'runtime');

      // Hovering the chart opens its tooltip, which ECharts styles inline;
      // the input also makes the page report activity to the core.
      const ping = page.waitForResponse((r) => new URL(r.url()).pathname === '/_activity', { timeout: 3_000 });
      const box = await page.locator(CHART).boundingBox();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.5, { steps: 5 });
      await page.keyboard.press('Shift');
      const pinged = await ping;
      assert.ok(pinged.status() < 400, `activity ping answered ${pinged.status()}`);
      // Two frames, so the tooltip has been drawn.
      await page.evaluate(
        () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))),
      );
      assert.deepEqual(problems, [], 'no console errors or page errors on the runtime check');
    } finally {
      await context.close();
    }
  });

  test('the daily brief reads the demo macro picture and says it is demo data', async () => {
    const { context, page, problems } = await openPage(browser, { viewport: { width: 1400, height: 1000 } });
    try {
      const response = await page.goto(app.url);
      assert.equal(response.status(), 200);
      assert.equal(await page.title(), 'Daily Brief - Zorvane');
      await page.waitForSelector('[data-testid=regime-name]', { timeout: 10_000 });
      const regime = await page.innerText('[data-testid=regime-name]');
      assert.ok(
        ['Risk-On', 'Risk-Off', 'High Volatility', 'Trend-Dominant', 'Range-Bound', 'Neutral / Selective'].includes(regime),
        regime,
      );
      assert.equal(await page.innerText('[data-testid=regime-source]'), 'Demo data');
      const aligned = await page.innerText('[data-testid=regime-aligned]');
      assert.match(aligned, /^[0-8]\/8$/);
      const width = await page.$eval('[data-testid=regime-bar]', (el) => el.style.width);
      assert.equal(parseFloat(width), (Number(aligned.split('/')[0]) / 8) * 100);
      // Every signal is in exactly one group.
      const tiles = await page.locator('[data-testid=regime-now] .brief-tile').count();
      const later = await page.locator('[data-testid=regime-later] .badge').count();
      const ignored = await page.locator('[data-testid=regime-ignore] .badge').count();
      assert.equal(tiles + later + ignored, 8);
      assert.match(await page.innerText('[data-testid=regime-now]'), new RegExp(`${tiles} signals`));
      assert.doesNotMatch(await page.innerText('[data-testid=regime-panel]'), /\bLive\b/);
      await saveScreenshot(page, 'daily-brief');
      assert.deepEqual(problems, [], 'no console errors or page errors on the daily brief');
    } finally {
      await context.close();
    }
  });

  test('the clock panel is pushed: its text changes within 3 s', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(app.at('/runtime'));
      const ticks = await page.waitForSelector(`${PANEL} ${TICKS}`);
      const panelText = await page.textContent(PANEL);
      const tickText = await ticks.textContent();
      assert.match(tickText.trim(), /^\d+$/, 'tick counter shows a whole number');

      await page.waitForFunction(
        ([sel, text]) => document.querySelector(sel)?.textContent !== text,
        [PANEL, panelText],
        { timeout: 3_000 },
      );
      await page.waitForFunction(
        ([sel, text]) => document.querySelector(sel)?.textContent.trim() !== text,
        [`${PANEL} ${TICKS}`, tickText.trim()],
        { timeout: 3_000 },
      );
    } finally {
      await context.close();
    }
  });

  test('the chart keeps its canvas across pushes while its series grows', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(app.at('/runtime'));
      await page.waitForSelector(`${PANEL} ${CHART} canvas`, { timeout: 5_000 });

      const points = await page.evaluate(chartPoints, [CHART]);
      const start = await page.evaluate((sel) => {
        const chart = document.querySelector(sel);
        const canvas = chart.querySelector('canvas');
        // Remember the very elements; a re-created chart would bring new ones.
        window.__e2eChart = chart;
        window.__e2eCanvas = canvas;
        return { width: canvas.width, height: canvas.height, image: canvas.toDataURL() };
      }, CHART);
      start.points = points;
      assert.equal(typeof start.points, 'number', 'data-chart holds a JSON option');
      assert.ok(start.width > 0 && start.height > 0, 'the canvas has a size');

      // Two pushes, each adding data.
      let seen = start.points;
      for (let push = 0; push < 2; push++) {
        const grown = await page.waitForFunction(chartPoints, [CHART, seen], { timeout: 5_000 });
        seen = await grown.jsonValue();
      }
      assert.ok(seen > start.points, `series grew (${start.points} -> ${seen})`);

      const after = await page.evaluate((sel) => {
        const chart = document.querySelector(sel);
        const canvas = chart.querySelector('canvas');
        return {
          sameChart: chart === window.__e2eChart,
          sameCanvas: canvas === window.__e2eCanvas,
          canvasConnected: window.__e2eCanvas.isConnected,
          canvases: chart.querySelectorAll('canvas').length,
          image: canvas.toDataURL(),
        };
      }, CHART);
      assert.ok(after.sameChart, 'the chart element was kept by the morph');
      assert.ok(after.sameCanvas && after.canvasConnected, 'the canvas was kept by the morph');
      assert.equal(after.canvases, 1, 'no second canvas was added');
      assert.notEqual(after.image, start.image, 'the chart was redrawn with the new data');
    } finally {
      await context.close();
    }
  });

  test('the reset button sets the tick counter back to 0', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(app.at('/runtime'));
      await page.waitForSelector(`${PANEL} ${TICKS}`);
      await page.waitForFunction(
        (sel) => Number(document.querySelector(sel)?.textContent.trim()) >= 2,
        `${PANEL} ${TICKS}`,
        { timeout: 5_000 },
      );

      // Record every value the counter shows from now on, so a 0 that is
      // quickly followed by the next tick is still seen.
      await page.evaluate(
        ([panelSel, ticksSel]) => {
          const panel = document.querySelector(panelSel);
          window.__e2eTicks = [];
          const record = () => {
            const text = panel.querySelector(ticksSel)?.textContent.trim();
            if (text !== undefined) window.__e2eTicks.push(text);
          };
          new MutationObserver(record).observe(panel, { subtree: true, childList: true, characterData: true });
        },
        [PANEL, TICKS],
      );

      const [response] = await Promise.all([
        page.waitForResponse((r) => r.request().method() === 'POST' && r.url().includes('/action/')),
        page.click('[data-testid=reset-ticks]'),
      ]);
      assert.ok(response.status() < 400, `reset action answered ${response.status()}`);
      await page.waitForFunction(() => window.__e2eTicks.includes('0'), null, { timeout: 5_000 });
    } finally {
      await context.close();
    }
  });

  test('the page keeps the window id it was given in session storage', async () => {
    const { context, page } = await openPage(browser);
    try {
      await page.goto(app.at('/runtime'));
      await page.waitForSelector('#root[data-window]');
      const ids = await page.evaluate(() => ({
        given: document.getElementById('root').dataset.window,
        stored: sessionStorage.getItem('zv-window-id'),
      }));
      assert.ok(ids.given, '#root carries a window id');
      assert.equal(ids.stored, ids.given);

      const [request] = await Promise.all([
        page.waitForRequest((r) => r.method() === 'POST' && r.url().includes('/action/')),
        page.click('[data-testid=reset-ticks]'),
      ]);
      assert.equal(request.headers()['x-zorvane-window'], ids.given, 'htmx requests carry the window id');
    } finally {
      await context.close();
    }
  });
});
