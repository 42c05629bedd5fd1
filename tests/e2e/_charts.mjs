import { launchBrowser, openPage, signUp, startZorvane } from './harness.mjs';
const app = await startZorvane({ settings: { market: { demoClock: '2026-12-11T15:00:00Z' } } });
const browser = await launchBrowser();
const { page } = await openPage(browser);
await signUp(page, app, { email: 'p@example.com', password: 'probe-secret' });
for (const url of process.argv[2].split(',')) {
  await page.goto(app.at(url), { waitUntil: 'commit' });
  await page.waitForSelector('html[data-zv-filled]', { state: 'attached', timeout: 15000 });
  const r = await page.evaluate(() => [...document.querySelectorAll('[data-chart]')].map((el) => {
    const o = JSON.parse(el.getAttribute('data-chart'));
    const series = (o.series || []).map((s) => `${s.type}:${Array.isArray(s.data) ? s.data.length : '-'}${s.data?.some?.((d) => d && typeof d === 'object' && !Array.isArray(d)) ? '(obj)' : ''}`).join(',');
    return `${(el.closest('[id]')?.id || '?').padEnd(30)} ${String(el.getAttribute('data-chart').length).padStart(7)} ${el.clientWidth}x${el.clientHeight} ${series}`;
  }));
  console.log(url, (await page.content()).length, 'nodes', await page.evaluate(() => document.getElementsByTagName('*').length)); for (const x of r) console.log('  ', x);
  await page.goto('about:blank');
}
await browser.close(); await app.stop();
