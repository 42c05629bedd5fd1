// Prints the side-by-side table of bench/run_analytics_bench.sh from the C++ results
// (Google Benchmark JSON) and the JavaScript results (bench.js JSON), and checks the goals.
//   node compare.js cpp.json js.json cpp_readings.json js_readings.json
'use strict';

const fs = require('fs');
const [cppFile, jsFile, cppReadingsFile, jsReadingsFile] = process.argv.slice(2);
const cpp = JSON.parse(fs.readFileSync(cppFile, 'utf8'));
const js = JSON.parse(fs.readFileSync(jsFile, 'utf8'));

const toNs = (b) => ({ ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit] || 1);
// The median of the repetitions (run_analytics_bench.sh asks for five), as on the JS side.
const cppCpu = (name) => {
  const b = cpp.benchmarks.find((x) => x.name === `${name}_median`) || cpp.benchmarks.find((x) => x.name === name);
  return b ? b.cpu_time * toNs(b) : NaN;
};
const jsCase = (n) => js.results.find((r) => r.n === n);
const us = (ns) => (ns / 1000).toFixed(ns < 10000 ? 2 : 1).padStart(10);
const ratio = (a, b) => (a / b).toFixed(1).padStart(8) + 'x';

const sizes = [90, 365, 5000];
const rows = [];
console.log('CPU time per call, median of five runs, microseconds (C++: Google Benchmark; JavaScript: Node ' + js.node + ')\n');
console.log('case                                         candles      C++ us       JS us   JS / C++');
console.log('-------------------------------------------  -------  ----------  ----------  ---------');
for (const n of sizes) {
  const c = cppCpu(`BM_FullRecompute/${n}`), j = jsCase(n).full_ns;
  rows.push({ n, full: c, jsFull: j });
  console.log(`${'full: all four panels + engine'.padEnd(43)}  ${String(n).padStart(7)}  ${us(c)}  ${us(j)}  ${ratio(j, c)}`);
}
for (const n of sizes) {
  const c = cppCpu(`BM_LiveTick/${n}`), j = jsCase(n).full_ns;
  console.log(`${'live-price tick (JS recomputes everything)'.padEnd(43)}  ${String(n).padStart(7)}  ${us(c)}  ${us(j)}  ${ratio(j, c)}`);
}
for (const n of sizes) {
  const c = cppCpu(`BM_LiveTickNewLength/${n}`);
  console.log(`${'tick drawing a new EMA length\'s chart'.padEnd(43)}  ${String(n).padStart(7)}  ${us(c)}  ${''.padStart(10)}`);
}
for (const n of sizes) {
  const c = cppCpu(`BM_MemoryFloor/${n}`), j = jsCase(n).floor_ns;
  console.log(`${'memory floor: one pass over every field'.padEnd(43)}  ${String(n).padStart(7)}  ${us(c)}  ${us(j)}  ${ratio(j, c)}`);
}

const full5000 = rows.find((r) => r.n === 5000);
const speedup = full5000.jsFull / full5000.full;
const tickRatio = cppCpu('BM_LiveTick/5000') / cppCpu('BM_LiveTick/90');
console.log('');
console.log(`goal: full at 5,000 candles at least 50x faster than JS: ${speedup.toFixed(1)}x  ${speedup >= 50 ? 'met' : 'NOT met'}`);
console.log(`goal: tick at 5,000 within 2x of a tick at 90:          ${tickRatio.toFixed(2)}x  ${tickRatio <= 2 ? 'met' : 'NOT met'}`);

if (cppReadingsFile && jsReadingsFile) {
  const a = JSON.parse(fs.readFileSync(cppReadingsFile, 'utf8'));
  const b = JSON.parse(fs.readFileSync(jsReadingsFile, 'utf8'));
  const differ = Object.keys(a).filter((k) => (typeof a[k] === 'number' ? Math.abs(a[k] - b[k]) > 1e-9 * Math.max(1, Math.abs(a[k])) : a[k] !== b[k]));
  console.log(`readings of both sides (365 candles, one live price): ${differ.length === 0 ? 'identical' : 'DIFFER in ' + differ.join(', ')}`);
}
