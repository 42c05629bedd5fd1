// The trade journal in Chromium: a new user adds a trade (100 shares long 150 -> 155 shows
// +$500), edits it and sees the statistics change, exports the log, deletes the trade with
// confirmation and imports the exported file back.

import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { launchBrowser, openPage, saveScreenshot, signUp, startZorvane } from './harness.mjs';

function localInput(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

describe('trade journal', () => {
  let dataDir;
  let app;
  let browser;

  before(async () => {
    dataDir = await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-journal-'));
    app = await startZorvane({ dataDir });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await app?.stop();
    await rm(dataDir, { recursive: true, force: true });
  });

  test('add, edit, delete with confirmation, export and re-import', async () => {
    const { context, page, problems } = await openPage(browser, { acceptDownloads: true });
    try {
      await signUp(page, app, { email: 'jo@example.com', password: 'journal-secret' });
      await page.goto(app.at('/journal'));
      await page.waitForSelector('[data-testid=journal-empty]');

      // 1. Add: 100 shares long, 150 -> 155, today.
      await page.click('[data-testid=journal-add]');
      await page.waitForSelector('[data-testid=journal-editor]');
      const now = new Date();
      const entry = new Date(now.getTime() - 2 * 3600_000);
      await page.fill('[data-testid=journal-field-ticker]', 'aapl');
      await page.fill('[data-testid=journal-field-entry]', '150');
      await page.fill('[data-testid=journal-field-exit]', '155');
      await page.fill('[data-testid=journal-field-entry-date]', localInput(entry));
      await page.fill('[data-testid=journal-field-exit-date]', localInput(now));
      await page.fill('[data-testid=journal-field-size]', '100');
      await page.click('[data-testid=journal-editor-submit]');
      await page.waitForSelector('[data-testid=journal-editor]', { state: 'detached' });
      await page.waitForSelector('[data-testid=journal-row]');
      assert.match(await page.innerText('[data-testid=journal-row]'), /AAPL/);
      assert.match(await page.innerText('[data-testid=journal-row-pnl]'), /\+3\.33%\s*\+\$500\.00/);
      assert.match(await page.innerText('[data-testid=journal-stat-pnl]'), /\+\$500/);
      assert.match(await page.innerText('[data-testid=journal-stat-winrate]'), /100\.0%/);

      // 2. Edit: the exit moves to 140; the statistics follow.
      await page.click('[data-testid=journal-edit]');
      await page.waitForSelector('text=Edit Trade');
      await page.fill('[data-testid=journal-field-exit]', '140');
      await page.click('[data-testid=journal-editor-submit]');
      await page.waitForSelector('[data-testid=journal-editor]', { state: 'detached' });
      await page.waitForFunction(() => /\$-1,000/.test(document.querySelector('[data-testid=journal-stat-pnl]')?.textContent || ''));
      assert.match(await page.innerText('[data-testid=journal-stat-winrate]'), /0\.0%/);
      assert.match(await page.innerText('[data-testid=journal-row-outcome]'), /Loss/);

      // 3. Export the log.
      const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-testid=journal-export]')]);
      const exported = path.join(dataDir, 'export.csv');
      await download.saveAs(exported);
      const csv = await readFile(exported, 'utf8');
      assert.match(csv, /AAPL/);

      // 4. Delete with confirmation.
      await page.click('[data-testid=journal-delete]');
      await page.waitForSelector('text=Are you sure you want to delete this AAPL trade? This action cannot be undone.');
      await page.click('[data-testid=journal-delete-confirm]');
      await page.waitForSelector('[data-testid=journal-empty]');

      // 5. Import the exported file back: previewed, then saved.
      await page.setInputFiles('[data-testid=journal-import-input]', exported);
      await page.waitForSelector('[data-testid=journal-import-summary]');
      assert.match(await page.innerText('[data-testid=journal-import-summary]'), /1 trade ready to import/);
      await page.click('[data-testid=journal-import-save]');
      await page.waitForSelector('[data-testid=journal-row]');
      assert.match(await page.innerText('[data-testid=journal-stat-pnl]'), /\$-1,000/);
      await saveScreenshot(page, 'journal');
      assert.deepEqual(problems.filter((p) => !/favicon/.test(p)), []);
    } finally {
      await context.close();
    }
  });
});
