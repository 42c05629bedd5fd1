// Times the JavaScript panels and engine on Node: a full recomputation over 90, 365 and
// 5,000 candles (a page without kept state recomputes everything on a tick too), and one
// pass reading every candle field (the memory floor). Prints JSON, one object per case;
// with --readings prints the readings of one case instead, to compare with the C++ side.
'use strict';

const { computeAll } = require('./analytics.js');
const { benchCandles, tickPrice } = require('./series.js');

const sizes = [90, 365, 5000];
const now = new Date(Date.UTC(2026, 0, 5, 12, 0));

// Wall and CPU time of one call, in nanoseconds: the median of five timed batches, so a
// burst of other load on the machine moves it less. CPU time is what the comparison uses:
// it counts only this process's work.
function timeIt(fn, batchSeconds = 0.2) {
  for (const end = Date.now() + 300; Date.now() < end;) fn(0);  // warm up the JIT
  let iterations = 0;
  const batches = [];
  const budget = BigInt(Math.round(batchSeconds * 1e9));
  for (let b = 0; b < 5; b++) {
    const cpu0 = process.cpuUsage();
    const start = process.hrtime.bigint();
    let elapsed = 0n;
    let count = 0;
    while (elapsed < budget) {
      for (let i = 0; i < 16; i++, count++) fn(iterations++);
      elapsed = process.hrtime.bigint() - start;
    }
    const cpu = process.cpuUsage(cpu0);
    batches.push({ wall: Number(elapsed) / count, cpu: ((cpu.user + cpu.system) * 1000) / count });
  }
  const median = (key) => batches.map((x) => x[key]).sort((a, b) => a - b)[2];
  return { wall: median('wall'), cpu: median('cpu') };
}

let sink = 0;

function memoryFloor(candles) {
  let s = 0;
  for (const c of candles) s += c.open_price + c.high_price + c.low_price + c.close_price + c.volume + c.date.length;
  return s;
}

if (process.argv.includes('--readings')) {
  const candles = benchCandles(365);
  const last = candles[candles.length - 1].close_price;
  const r = computeAll(candles, tickPrice(last, 1), now);
  console.log(JSON.stringify({
    y_rsi: r.y.rsi, y_wt1: r.y.waveTrend.wt1, y_mfi: r.y.mfi, y_signal: r.y.signal,
    x_upper: r.x.upperBand, x_position: r.x.bandPosition, z_dyn_len: r.z.dynLen, z_current_ema: r.z.currentEMA, z_regime: r.z.regime,
    y_chart_last_wt1: r.yChart[r.yChart.length - 1].wt1, z_chart_points: r.z.chartData.length,
    engine_bullish: r.engine.bullish, engine_bearish: r.engine.bearish, engine_summary: r.engine.summary,
  }));
} else {
  const results = [];
  for (const n of sizes) {
    const candles = benchCandles(n);
    const last = candles[candles.length - 1].close_price;
    const full = timeIt((k) => { sink += computeAll(candles, tickPrice(last, k), now).engine.bullish; });
    const floor = timeIt(() => { sink += memoryFloor(candles); }, 0.1);
    results.push({ n, full_ns: full.cpu, full_wall_ns: full.wall, floor_ns: floor.cpu, floor_wall_ns: floor.wall });
  }
  console.log(JSON.stringify({ node: process.version, results, sink: sink > 0 }));
}
