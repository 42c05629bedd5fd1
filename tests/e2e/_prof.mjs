import { launchBrowser, openPage, signUp, startZorvane } from './harness.mjs';
const app = await startZorvane({ settings: { market: { demoClock: '2026-12-11T15:00:00Z' } } });
const browser = await launchBrowser();
const { page } = await openPage(browser);
await signUp(page, app, { email: 'p@example.com', password: 'probe-secret' });
const cdp = await page.context().newCDPSession(page);
await cdp.send('Profiler.enable');
await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
const urls = process.argv[2].split(',');
const self = new Map(); const total = new Map(); let all = 0;
for (const [i, url] of urls.entries()) {
  await page.goto(app.at(url), { waitUntil: 'commit' }).catch(()=>{});
  await page.goto('about:blank');
  await page.goto(app.at(url), { waitUntil: 'commit' });  // warm
  if (i === 0) {}
  await page.goto('about:blank');
  await cdp.send('Profiler.start');
  await page.goto(app.at(url), { waitUntil: 'commit' });
  await page.waitForSelector('html[data-zv-filled]', { state: 'attached', timeout: 15000 });
  const { profile } = await cdp.send('Profiler.stop');
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const parent = new Map(); for (const n of profile.nodes) for (const c of n.children || []) parent.set(c, n.id);
  const dt = profile.timeDeltas; 
  for (let k = 0; k < profile.samples.length; k++) {
    const n = byId.get(profile.samples[k]); const d = (dt[k + 1] ?? 0) / 1000; all += d;
    const key = `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber}`;
    self.set(key, (self.get(key) || 0) + d);
    const seen = new Set(); let id = n.id;
    while (id) { const m = byId.get(id); const kk = `${m.callFrame.functionName || '(anon)'} ${m.callFrame.url.split('/').pop()}:${m.callFrame.lineNumber}`; if (!seen.has(kk)) { total.set(kk, (total.get(kk) || 0) + d); seen.add(kk);} id = parent.get(id); }
  }
  await page.goto('about:blank');
}
console.log('total sampled ms', all.toFixed(0));
console.log('SELF'); for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(v.toFixed(1).padStart(8), k);
console.log('TOTAL'); for (const [k, v] of [...total].sort((a, b) => b[1] - a[1]).slice(0, 45)) console.log(v.toFixed(1).padStart(8), k);
await browser.close(); await app.stop();
