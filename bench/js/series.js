// The benchmark's candle series: a deterministic formula, written the same way in
// bench/analytics_bench.cpp, so both sides compute over the same candles.
'use strict';

function benchCandles(n) {
  const out = [];
  const start = Date.UTC(2000, 0, 1);
  let prevClose = 0;
  for (let i = 0; i < n; i++) {
    const jitter = i % 17 === 0 ? 0 : ((i * 7919) % 101) / 101 - 0.5;
    const close = 100 * (1 + 0.15 * Math.sin(i / 23) + 0.05 * Math.sin(i / 5.3)) + 0.01 * i + jitter;
    const open = i === 0 ? close : prevClose;
    out.push({
      date: new Date(start + i * 86400000).toISOString().slice(0, 10),
      open_price: open,
      high_price: Math.max(open, close) + 0.5 + ((i * 31) % 7) / 10,
      low_price: Math.min(open, close) - 0.5 - ((i * 17) % 5) / 10,
      close_price: close,
      volume: 1e6 + ((i * 7919) % 1000) * 1000,
    });
    prevClose = close;
  }
  return out;
}

// The live prices a tick walks through: within half a percent of the last close.
const tickPrice = (lastClose, k) => lastClose * (1 + 0.005 * Math.sin(k * 0.7));

module.exports = { benchCandles, tickPrice };
