// Page loads as a user sees them: the real program in browser mode (embedded backend, demo
// market) driven by headless Chromium through the end-to-end harness. It signs up once,
// then opens every page in PAGES several times and reports, per page and per warm or cold
// visit, the median and 95th percentile of the time from the navigation to the page being
// filled (no loading skeleton left, every chart drawn), with where that time went.
//
//   node bench/page_load_bench.mjs [--runs N] [--json FILE]     (make bench runs it)
//   node bench/page_load_bench.mjs --pages stocks,macro          only these pages of PAGES
//   node bench/page_load_bench.mjs --baseline OTHER/zorvane      this build against another,
//                                                                visit by visit in turn
//
// Phases, each in ms from the start of the navigation:
//   core      the core's work on the page request (start + render), from its Server-Timing
//   wait      the core waiting for the page's loaders before it renders (Server-Timing)
//   doc       the whole document has arrived
//   bundle    the page script starts to run (fetched and parsed); script = it has run
//   stream    the view's event stream is open
//   answer    the first loader answer reached the view in the core (from the core's log)
//   push      the last push that arrived before the page was filled
//   charts    the last chart drawn before the page was filled
//   filled    no skeleton left and every chart drawn
//
// A page joins by adding one line to PAGES: its path (a function of the symbol for pages
// that show one) and, when it needs them, options. "Cold" visits open a symbol (or the page)
// for the first time in this run; "warm" ones open one the core has just shown.
//
// Environment as for the end-to-end tests (ZORVANE_BIN, CHROMIUM). The figures depend on
// the machine and its load: the load average at start and end is printed with them.

import { readFile, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { launchBrowser, openPage, signUp, startZorvane } from '../tests/e2e/harness.mjs';

/** The pages measured: one line per page. */
const PAGES = [
  { name: 'home', path: () => '/' },
  { name: 'stocks', path: (symbol) => `/stocks?symbol=${symbol}`, bySymbol: true },
  { name: 'journal', path: () => '/journal' },
  { name: 'macro', path: () => '/macro' },
  { name: 'options', path: () => '/options' },
  { name: 'watchlist', path: () => '/watchlist' },
  { name: 'crypto', path: (pair) => `/crypto?symbol=${pair}`, bySymbol: true, symbols: 'pairs' },
  { name: 'indexes', path: () => '/indexes' },
  { name: 'news', path: () => '/news' },
  { name: 'runtime', path: () => '/runtime' },
];

// Symbols of the demo market, each opened cold once, then warm.
const SYMBOLS = ['AAPL', 'MSFT', 'NVDA', 'TSLA', 'AMZN', 'GOOGL', 'META', 'NFLX', 'AMD', 'JPM', 'V', 'KO',
  'PEP', 'XOM', 'CVX', 'WMT', 'DIS', 'INTC', 'ORCL', 'CRM', 'ADBE', 'PYPL', 'UBER', 'SHOP'];
// Pairs of the demo exchange, for the pages that show one (symbols: 'pairs').
const PAIRS = ['BTCUSDT', 'ETHUSDT', 'SOLUSDT', 'BNBUSDT', 'XRPUSDT', 'ADAUSDT', 'DOGEUSDT', 'LTCUSDT', 'AVAXUSDT',
  'LINKUSDT', 'DOTUSDT', 'ATOMUSDT', 'NEARUSDT', 'APTUSDT', 'FILUSDT', 'ARBUSDT', 'UNIUSDT', 'ETCUSDT', 'XLMUSDT'];
// The demo market's clock stands in a New York session, so live feeds run as in the day.
const DEMO_SESSION = '2026-12-11T15:00:00Z';
const FILLED_TIMEOUT_MS = 15_000;
const PHASES = ['core', 'wait', 'doc', 'bundle', 'script', 'stream', 'answer', 'push', 'charts', 'filled'];

function parseArgs(argv) {
  const out = { runs: 10, json: null, baseline: null, pages: null };
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--runs') out.runs = Math.max(1, Number(argv[++i]) || 1);
    else if (argv[i] === '--baseline') out.baseline = path.resolve(argv[++i]);
    else if (argv[i] === '--json') out.json = argv[++i];
    else if (argv[i] === '--pages') out.pages = argv[++i].split(',');
    else throw new Error(`unknown argument ${argv[i]}`);
  }
  return out;
}

function percentile(values, p) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  // Nearest rank: the smallest value with at least p% of the values at or below it.
  return v[Math.min(v.length - 1, Math.max(0, Math.ceil((p / 100) * v.length) - 1))];
}

/** The load's figures as the page's own Performance timeline has them. */
async function pageTimings(page) {
  return page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const marks = (name) => performance.getEntriesByName(name, 'mark').map((m) => m.startTime);
    const filled = marks('zv:filled')[0];
    const before = (list) => list.filter((t) => t <= filled).pop();
    const timing = (name) => (nav.serverTiming || []).find((e) => e.name === name)?.duration;
    const core = (timing('start') ?? NaN) + (timing('render') ?? NaN);
    return {
      view: document.getElementById('root')?.dataset.view || '',
      requestStart: nav.requestStart,
      core,
      wait: timing('wait') ?? NaN,
      doc: nav.responseEnd,
      bundle: marks('zv:script-start')[0],
      script: marks('zv:script-end')[0],
      stream: marks('zv:stream-open')[0],
      push: before(marks('zv:push')),
      charts: before(marks('zv:charts-drawn')),
      filled,
    };
  });
}

/** The core's own timeline of each view, from its log: "[View] <id prefix> ... first answer after N ms". */
async function coreTimelines(app) {
  const text = await readFile(path.join(app.dataDir, 'zorvane.log'), 'utf8').catch(() => '');
  const out = new Map();
  for (const m of text.matchAll(/\[View\] (\S+) .*?first answer after ([\d.]+) ms/g)) out.set(m[1], Number(m[2]));
  return out;
}

async function measure(page, app, url) {
  try {
    await page.goto(app.at(url), { waitUntil: 'commit' });
    await page.waitForSelector('html[data-zv-filled]', { state: 'attached', timeout: FILLED_TIMEOUT_MS });
    return await pageTimings(page);
  } finally {
    // A page left open keeps drawing its live prices: leave it, so the next visit (of this
    // build or the other) has the machine to itself.
    await page.goto('about:blank');
  }
}

function plan(runs) {
  const visits = [];
  const next = { symbols: 0, pairs: 0 };
  for (const p of PAGES) {
    if (p.bySymbol) {
      const kind = p.symbols || 'symbols';
      const list = kind === 'pairs' ? PAIRS : SYMBOLS;
      for (let i = 0; i < runs; i++) {
        const symbol = list[next[kind]++ % list.length];
        visits.push({ page: p.name, kind: 'cold', url: p.path(symbol) });
        visits.push({ page: p.name, kind: 'warm', url: p.path(symbol) });
      }
    } else {
      visits.push({ page: p.name, kind: 'cold', url: p.path() });
      for (let i = 0; i < runs; i++) visits.push({ page: p.name, kind: 'warm', url: p.path() });
    }
  }
  return visits;
}

function loadAverage() {
  return os.loadavg().map((x) => x.toFixed(2)).join(' ');
}

/** One build under test: the program, a browser page signed in to it, and its results. */
async function openBuild(name, browser, binary) {
  const app = await startZorvane({ settings: { market: { demoClock: DEMO_SESSION } }, ...(binary ? { binary } : {}) });
  const { context, page, problems } = await openPage(browser);
  await signUp(page, app, { email: 'bench@example.com', password: 'bench-secret' });
  return { name, app, context, page, problems, results: [] };
}

async function closeBuild(build) {
  // The last view's line is written when it goes: leave it for a page without a view.
  await build.page.goto(build.app.at('/robots.txt')).catch(() => {});
  await new Promise((r) => setTimeout(r, 6_500));
  if (build.problems.length) console.log(`${build.name}: page problems:\n  ${build.problems.slice(0, 5).join('\n  ')}`);
  await build.context.close();
  const answers = await coreTimelines(build.app);
  for (const r of build.results) r.answer = r.requestStart + (answers.get((r.view || '').slice(0, 8)) ?? NaN);
  await build.app.stop();
}

function report(build, runs) {
  console.log(`\n${build.name}: ms from navigation, p50/p95 of each phase; n = visits (failed)`);
  const header = ['page', 'kind', 'n', ...PHASES];
  const rows = [header];
  for (const p of PAGES) {
    for (const kind of ['cold', 'warm']) {
      const all = build.results.filter((r) => r.page === p.name && r.kind === kind);
      if (!all.length) continue;
      const ok = all.filter((r) => !r.failed);
      const cell = (k) => {
        const a = percentile(ok.map((r) => r[k]), 50);
        const b = percentile(ok.map((r) => r[k]), 95);
        const digits = k === 'core' ? 1 : 0;
        return Number.isFinite(a) ? `${a.toFixed(digits)}/${b.toFixed(digits)}` : '-';
      };
      rows.push([p.name, kind, `${ok.length}${all.length > ok.length ? ` (${all.length - ok.length})` : ''}`,
        ...PHASES.map(cell)]);
    }
  }
  const widths = header.map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  for (const r of rows) console.log(r.map((c, i) => c.padStart(widths[i])).join('  '));
  for (const r of build.results.filter((x) => x.failed)) console.log(`failed: ${r.page} ${r.kind} ${r.url}: ${r.failed}`);
}

async function main() {
  const { runs, json, baseline, pages } = parseArgs(process.argv.slice(2));
  if (pages) {
    const unknown = pages.filter((name) => !PAGES.some((p) => p.name === name));
    if (unknown.length) throw new Error(`unknown page ${unknown.join(', ')}; known: ${PAGES.map((p) => p.name).join(', ')}`);
    PAGES.splice(0, PAGES.length, ...PAGES.filter((p) => pages.includes(p.name)));
  }
  const loadBefore = loadAverage();
  const browser = await launchBrowser();
  const builds = [];
  try {
    builds.push(await openBuild('this build', browser, null));
    if (baseline) builds.push(await openBuild(`baseline ${baseline}`, browser, baseline));
    // Visit by visit in turn, so both builds see the same load on the machine.
    for (const visit of plan(runs)) {
      for (const build of builds) {
        try {
          build.results.push({ ...visit, ...(await measure(build.page, build.app, visit.url)) });
        } catch (err) {
          build.results.push({ ...visit, failed: err.message.split('\n')[0] });
        }
      }
    }
  } finally {
    for (const build of builds) await closeBuild(build);
    await browser.close();
  }
  console.log(`page loads: ${runs} runs per page and kind; load average ${loadBefore} (before) ${loadAverage()} (after), ${os.cpus().length} cores`);
  for (const build of builds) report(build, runs);
  if (json) {
    await writeFile(json, JSON.stringify({ runs, loadBefore, loadAfter: loadAverage(),
      builds: builds.map((b) => ({ name: b.name, results: b.results })) }, null, 1));
  }
  if (builds.some((b) => b.results.some((r) => r.failed))) process.exitCode = 1;
}

await main();
