// The crypto page streaming as a user sees it: the real program in browser mode (embedded
// backend, demo market) with /crypto open in headless Chromium while the demo exchange
// streams at its own cadence (order book ten times a second, ticker every 2 s, forced
// liquidations). Reports:
//   cpu       the core's CPU time over the run, in % of one core
//   pushes    pushes per second of each live panel (the page's event stream, counted in the page)
//   latency   book update to DOM: from the core receiving a book (the card's data-updated) to the
//             card showing it, p50 / p99 in ms
//   rss       the core's resident memory at the start and the end of the run
//   kills     then the exchange drops the page's stream N times (the demo exchange's
//             POST /demo/drop-streams); each time the page must reconnect (5 s later) before the
//             next drop; reports connects seen in the core's log, and the core's RSS, open files
//             and threads before and after
//
//   node bench/crypto_stream_bench.mjs [--seconds 20] [--kills 3] [--json FILE]
//   (make bench runs the short default; --seconds 600 --kills 100 is the long run)
//
// Environment as for the end-to-end tests (ZORVANE_BIN, CHROMIUM). Figures depend on the
// machine and its load: the load average at start and end is printed with them.

import { readFile, readdir, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser, openPage, signUp, startZorvane } from '../tests/e2e/harness.mjs';

const LIVE_PANELS = ['crypto-book', 'crypto-quote', 'crypto-heat', 'crypto-coin', 'crypto-chart', 'crypto-y',
  'crypto-x', 'crypto-z', 'crypto-e', 'crypto-liquidations'];
const TICKS_PER_SECOND = os.constants?.CLK_TCK ?? 100;

function parseArgs(argv) {
  const out = { seconds: 20, kills: 3, json: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--seconds') out.seconds = Math.max(5, Number(argv[++i]) || 20);
    else if (argv[i] === '--kills') out.kills = Math.max(0, Number(argv[++i]) || 0);
    else if (argv[i] === '--json') out.json = argv[++i];
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return out;
}

function percentile(values, p) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  return v[Math.min(v.length - 1, Math.max(0, Math.ceil((p / 100) * v.length) - 1))];
}

/** utime + stime of a process, in clock ticks. */
async function cpuTicks(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

async function status(pid) {
  const text = await readFile(`/proc/${pid}/status`, 'utf8');
  const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(text)?.[1] ?? NaN);
  const fds = (await readdir(`/proc/${pid}/fd`)).length;
  return { rssMb: kb('VmRSS') / 1024, threads: kb('Threads'), fds };
}

async function coreLog(app) {
  return readFile(path.join(app.dataDir, 'zorvane.log'), 'utf8').catch(() => '');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Counts the page's pushes by panel and the book's DOM latency, inside the page.
const PAGE_PROBE = () => {
  window.__zvPushes = {};
  window.__zvLatencies = [];
  window.__zvArrivals = [];
  const seen = new WeakSet();
  const add = EventSource.prototype.addEventListener;
  EventSource.prototype.addEventListener = function (type, fn, opts) {
    const wrapped = function (evt) {
      if (!seen.has(evt)) {
        seen.add(evt);
        window.__zvPushes[evt.type] = (window.__zvPushes[evt.type] ?? 0) + 1;
        const at = evt.type === 'panel-crypto-book' && /data-updated="(\d+)"/.exec(evt.data ?? '')?.[1];
        if (at) window.__zvArrivals.push(Date.now() - Number(at));
        const rendered = evt.type === 'panel-crypto-book' && /data-rendered="(\d+)"/.exec(evt.data ?? '')?.[1];
        if (at && rendered) (window.__zvCore ??= []).push(Number(rendered) - Number(at));
      }
      return typeof fn === 'function' ? fn.call(this, evt) : fn.handleEvent(evt);
    };
    return add.call(this, type, wrapped, opts);
  };
  let last = '';
  new MutationObserver(() => {
    const card = document.querySelector('[data-testid=book-card]');
    const at = card?.getAttribute('data-updated');
    if (!at || at === last) return;
    last = at;
    window.__zvLatencies.push(Date.now() - Number(at));
  }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-updated'] });
};

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const load = () => os.loadavg().map((x) => x.toFixed(2)).join(' ');
  console.log(`crypto stream bench: ${args.seconds} s streaming, ${args.kills} stream drops; load ${load()}`);
  const app = await startZorvane();
  const browser = await launchBrowser();
  const result = {};
  try {
    const { context, page, problems } = await openPage(browser, process.env.ZV_BENCH_REDUCED ? { reducedMotion: 'reduce' } : {});
    await context.addInitScript(PAGE_PROBE);
    await signUp(page, app, { email: 'bench@example.com', password: 'crypto-bench' });
    await page.goto(app.at('/crypto'));
    await page.waitForSelector('[data-testid=book-card] [data-testid=bid-row]', { timeout: 20_000 });
    await sleep(2000); // the first loads settle

    // 1. Streaming: CPU, pushes, latency, memory.
    const rssStart = await status(app.pid);
    const t0 = Date.now();
    const c0 = await cpuTicks(app.pid);
    await page.evaluate(() => {
      window.__zvPushes = {};
      window.__zvLatencies = [];
      window.__zvArrivals = [];
      window.__zvCore = [];
    });
    // A user who is there: some input every 30 s, so the front end never turns dormant (it
    // would after 5 minutes without input, and the stream would rightly stop).
    for (let left = args.seconds * 1000; left > 0; left -= 30_000) {
      await sleep(Math.min(left, 30_000));
      await page.mouse.move(100 + Math.random() * 50, 100 + Math.random() * 50);
    }
    const c1 = await cpuTicks(app.pid);
    const wall = (Date.now() - t0) / 1000;
    const rssEnd = await status(app.pid);
    const { pushes, latencies, arrivals, core } = await page.evaluate(() => ({
      pushes: window.__zvPushes, latencies: window.__zvLatencies, arrivals: window.__zvArrivals, core: window.__zvCore ?? [] }));
    result.cpuPercent = ((c1 - c0) / TICKS_PER_SECOND / wall) * 100;
    result.pushesPerSecond = Object.fromEntries(LIVE_PANELS.map((p) => [p, (pushes[`panel-${p}`] ?? 0) / wall]));
    result.maxPushesPerSecond = Math.max(...Object.entries(pushes).filter(([k]) => k.startsWith('panel-')).map(([, n]) => n / wall), 0);
    result.latencyMs = { n: latencies.length, p50: percentile(latencies, 50), p99: percentile(latencies, 99),
      eventP50: percentile(arrivals, 50), eventP99: percentile(arrivals, 99),
      coreP50: percentile(core, 50), coreP99: percentile(core, 99) };
    result.rssMb = { start: rssStart.rssMb, end: rssEnd.rssMb };
    console.log(`cpu        ${result.cpuPercent.toFixed(2)} % of one core over ${wall.toFixed(1)} s`);
    console.log(`pushes/s   ${LIVE_PANELS.map((p) => `${p.replace('crypto-', '')} ${result.pushesPerSecond[p].toFixed(2)}`).join(', ')}; busiest panel ${result.maxPushesPerSecond.toFixed(2)}`);
    console.log(`latency    book to DOM p50 ${result.latencyMs.p50} ms, p99 ${result.latencyMs.p99} ms (n = ${latencies.length}); to the page's event p50 ${result.latencyMs.eventP50} ms, p99 ${result.latencyMs.eventP99} ms; inside the core p50 ${result.latencyMs.coreP50} ms, p99 ${result.latencyMs.coreP99} ms`);
    console.log(`rss        ${rssStart.rssMb.toFixed(1)} MB -> ${rssEnd.rssMb.toFixed(1)} MB`);

    // 2. Stream drops: the exchange ends the page's stream; the page reconnects after 5 s.
    if (args.kills > 0) {
      const exchange = /\[Market\] Demo market \(seed \d+\): exchange (http:\/\/[\d.]+:\d+)/.exec(await coreLog(app))?.[1];
      if (!exchange) throw new Error('the demo exchange address is not in the core log');
      const connects = async () => ((await coreLog(app)).match(/\[MasterStream\] Connecting to combined stream for BTCUSDT/g) ?? []).length;
      const before = await status(app.pid);
      const first = await connects();
      for (let k = 1; k <= args.kills; k++) {
        if (k % 5 === 0) await page.mouse.move(100 + Math.random() * 50, 100 + Math.random() * 50);
        const res = await fetch(`${exchange}/demo/drop-streams`, { method: 'POST', headers: { 'X-Zorvane-Demo-Control': 'drop' } });
        if (!res.ok) throw new Error(`drop ${k}: HTTP ${res.status}`);
        const deadline = Date.now() + 15_000;
        while ((await connects()) < first + k) {
          if (Date.now() > deadline) throw new Error(`drop ${k}: no reconnect within 15 s`);
          await sleep(200);
        }
        await sleep(300); // the new stream opens
      }
      await sleep(6000); // a stray second timer would connect once more by now
      const after = await status(app.pid);
      result.kills = { drops: args.kills, connects: (await connects()) - first, before, after };
      console.log(`kills      ${args.kills} drops -> ${result.kills.connects} reconnects; rss ${before.rssMb.toFixed(1)} -> ${after.rssMb.toFixed(1)} MB, fds ${before.fds} -> ${after.fds}, threads ${before.threads} -> ${after.threads}`);
    }
    if (problems.length) console.log(`page problems:\n  ${problems.slice(0, 5).join('\n  ')}`);
    await context.close();
  } finally {
    await browser.close();
    await app.stop();
  }
  console.log(`load ${load()}`);
  if (args.json) await writeFile(args.json, JSON.stringify(result, null, 2));
  const ok = result.cpuPercent < 5 && result.maxPushesPerSecond <= 10.5 && result.latencyMs.p99 < 150 &&
    (!result.kills || result.kills.connects === result.kills.drops);
  console.log(ok ? 'targets met' : 'targets NOT met (cpu < 5 %, <= 10 pushes/s a panel, p99 < 150 ms, one reconnect per drop)');
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
