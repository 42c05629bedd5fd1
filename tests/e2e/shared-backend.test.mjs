// A user of a shared `zorvane backend`: it serves the demo market only, so the program pointed
// at it must say demo everywhere, exactly as with its own embedded backend.

import assert from 'node:assert/strict';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, signUp, startBackend, startZorvane } from './harness.mjs';

const DEMO_SESSION = '2026-12-11T15:00:00Z';
const PANELS = ['panel-zorvane-y', 'panel-zorvane-x', 'panel-zorvane-z', 'panel-zorvane-e', 'panel-engine'];

describe('a shared backend', () => {
  let backendDir;
  let backend;
  let app;
  let browser;

  before(async () => {
    backendDir = await mkdtemp(path.join(os.tmpdir(), 'zv-shared-backend-'));
    await writeFile(path.join(backendDir, 'settings.json'), JSON.stringify({ market: { demoClock: DEMO_SESSION } }));
    backend = startBackend(backendDir);
    const { url, key } = await backend.ready;
    app = await startZorvane({ settings: { backend: { url, anonKey: key } } });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    backend?.child.kill('SIGTERM');
    await backend?.stopped;
    await rm(backendDir, { recursive: true, force: true });
  });

  test('its demo market reads DEMO, never LIVE', async () => {
    const { context, page } = await openPage(browser);
    try {
      await signUp(page, app, { email: 'shared@example.com', password: 'shared-secret' });
      await page.goto(app.at('/stocks?symbol=AAPL'));
      for (const id of PANELS) await page.waitForSelector(`[data-testid=${id}][data-state=ready]`, { timeout: 15_000 });
      for (const badge of await page.locator('[data-testid=data-status]').allInnerTexts()) {
        assert.equal(badge.trim(), 'DEMO');
      }
      for (const id of PANELS) {
        const panel = page.locator(`[data-testid=${id}]`);
        assert.equal(await panel.locator('[data-testid=demo-marker]').isVisible(), true, `${id} is marked as demo data`);
      }
      assert.doesNotMatch(await page.innerText('main'), /\bLIVE\b|\(Live\)|\bLive\b/);
    } finally {
      await context.close();
    }
  });
});
