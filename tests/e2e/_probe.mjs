import { launchBrowser, openPage, signUp, startZorvane } from './harness.mjs';
const app = await startZorvane({ settings: { market: { demoClock: '2026-12-11T15:00:00Z' } } });
const browser = await launchBrowser();
const { page } = await openPage(browser);
await signUp(page, app, { email: 'p@example.com', password: 'probe-secret' });
let t0 = 0;
const cdp = await page.context().newCDPSession(page);
await cdp.send('Network.enable');
let navTs = 0;
cdp.on('Network.requestWillBeSent', (e) => { if (e.type === 'Document') navTs = e.timestamp; if (e.request.url.includes('/events')) console.log('   cdp-send', ((e.timestamp - navTs) * 1000).toFixed(0), e.initiator?.type); });
cdp.on('Network.responseReceived', (e) => { if (e.response.url.includes('/events')) { const t = e.response.timing; console.log('   cdp-resp', ((e.timestamp - navTs) * 1000).toFixed(0), 'reqTime', ((t.requestTime - navTs)*1000).toFixed(0), 'sendStart', t.sendStart.toFixed(0), 'recvHeadersEnd', t.receiveHeadersEnd.toFixed(0)); } });
await page.addInitScript(() => {
  const ES = window.EventSource;
  window.EventSource = function (url, opts) { performance.mark('es-create'); const s = new ES(url, opts); s.addEventListener('open', () => performance.mark('es-open')); return s; };
  window.EventSource.prototype = ES.prototype; window.EventSource.CLOSED = 2; window.EventSource.OPEN = 1; window.EventSource.CONNECTING = 0;
  document.addEventListener('DOMContentLoaded', () => performance.mark('dcl-listener'));
});
page.on('request', (r) => { if (r.url().includes('/events')) console.log('   req', r.url().slice(-30), Date.now() - t0); });
page.on('response', (r) => { if (r.url().includes('/events')) console.log('   resp', Date.now() - t0); });
for (const url of (process.argv[2] || '/journal,/journal,/journal').split(',')) {
  t0 = Date.now();
  await page.goto(app.at(url), { waitUntil: 'commit' });
  await page.waitForSelector('html[data-zv-filled]', { state: 'attached', timeout: 15000 });
  const r = await page.evaluate(() => {
    const out = [];
    const nav = performance.getEntriesByType('navigation')[0];
    out.push(['nav', 0, nav.responseStart|0, nav.responseEnd|0, 'dcl', nav.domContentLoadedEventStart|0, nav.domContentLoadedEventEnd|0, 'load', nav.loadEventStart|0]);
    for (const e of performance.getEntriesByType('resource')) out.push([e.name.replace(location.origin,'').slice(0,60), e.initiatorType, e.startTime|0, e.responseStart|0, e.responseEnd|0]);
    for (const e of performance.getEntriesByType('mark')) out.push(['mark', e.name, e.startTime|0]);
    return out;
  });
  console.log(url); for (const x of r) console.log('  ', x.join(' '));
  await page.goto('about:blank');
}
await page.goto(app.at('/robots.txt')); await new Promise((r) => setTimeout(r, 6500));
const { readFile } = await import('node:fs/promises');
const log = await readFile(app.dataDir + '/zorvane.log', 'utf8');
console.log(log.split('\n').filter((l) => l.includes('[View]')).join('\n'));
await browser.close(); await app.stop();
