// The indicator panels and the trade probability engine written the way a browser front
// end would run them: plain arrays and objects, each panel sorting its own copy of the
// candles and recomputing everything from the candles and the current price on each change.
// Used only by the benchmark, as the side-by-side baseline of the C++ library.
'use strict';

const byDate = (a, b) => (a.date < b.date ? -1 : a.date > b.date ? 1 : 0);
const sortCandles = (candles) => [...candles].sort(byDate);
const clamp = (x, lo, hi) => Math.min(hi, Math.max(lo, x));
const typical = (c) => (c.high_price + c.low_price + c.close_price) / 3;
const liveApplies = (sorted, price) =>
  price != null && price > 0 && sorted.length > 0 && Math.abs(price - sorted[sorted.length - 1].close_price) > 0.01;

function simpleRsi(closes, period = 14) {
  if (closes.length < period + 1) return 50;
  let gains = 0, losses = 0;
  for (let i = closes.length - period; i < closes.length; i++) {
    const d = closes[i] - closes[i - 1];
    if (d > 0) gains += d; else if (d < 0) losses -= d;
  }
  const avgGain = gains / period, avgLoss = losses / period;
  if (avgLoss === 0) return 100;
  return 100 - 100 / (1 + avgGain / avgLoss);
}

function emaSeries(values, period) {
  if (values.length < period) return values.slice();
  const k = 2 / (period + 1);
  const out = [];
  let sum = 0;
  for (let i = 0; i < values.length; i++) {
    if (i < period) { sum += values[i]; out.push(sum / (i + 1)); }
    else out.push((values[i] - out[i - 1]) * k + out[i - 1]);
  }
  return out;
}

function emaLast(values, period) {
  if (values.length < period) return values.length ? values[values.length - 1] : 0;
  const k = 2 / (period + 1);
  let e = values.slice(0, period).reduce((a, b) => a + b, 0) / period;
  for (let i = period; i < values.length; i++) e = (values[i] - e) * k + e;
  return e;
}

function moneyFlow(candles, period = 14) {
  if (candles.length < period) return 50;
  let pos = 0, neg = 0;
  for (let i = Math.max(candles.length - period, 1); i < candles.length; i++) {
    const tp = typical(candles[i]);
    const flow = tp * candles[i].volume;
    if (tp > typical(candles[i - 1])) pos += flow; else neg += flow;
  }
  if (neg === 0) return 100;
  return 100 - 100 / (1 + pos / neg);
}

function tciOf(ap) {
  const esa = emaSeries(ap, 9);
  const dev = emaSeries(ap.map((v, i) => Math.abs(v - esa[i])), 9);
  const ci = ap.map((v, i) => (dev[i] === 0 ? 0 : (v - esa[i]) / (0.015 * dev[i])));
  return emaSeries(ci, 12);
}

function waveTrend(candles) {
  if (candles.length < 17) return { wt1: 0, wt2: 0, delta: 0 };
  const tci = tciOf(candles.map(typical));
  const t0 = tci[tci.length - 1], t1 = tci[tci.length - 2] || t0, t2 = tci[tci.length - 3] || t1;
  const avg = (t0 + t1 + t2) / 3;
  return { wt1: clamp(t0, -100, 100), wt2: clamp(avg, -100, 100), delta: t0 - avg };
}

function bollinger(closes) {
  const basis = closes.reduce((a, b) => a + b, 0) / closes.length;
  const variance = closes.reduce((a, v) => a + (v - basis) * (v - basis), 0) / closes.length;
  const sd = Math.sqrt(variance);
  return { upper: basis + 2 * sd, basis, lower: basis - 2 * sd };
}

function averageTrueRange(candles, period = 14) {
  if (candles.length < period) return 0;
  const w = candles.slice(-period);
  const start = candles.length - period;
  let sum = w[0].high_price - w[0].low_price;
  for (let i = 1; i < w.length; i++) {
    const prev = candles[start + i - 1].close_price;
    sum += Math.max(w[i].high_price - w[i].low_price, Math.abs(w[i].high_price - prev), Math.abs(w[i].low_price - prev));
  }
  return sum / period;
}

function directionalIndex(candles, period = 14) {
  if (candles.length < period + 1) return { plusDI: 0, minusDI: 0, adx: 0 };
  const w = candles.slice(-(period + 1));
  let plusDM = 0, minusDM = 0;
  for (let i = 1; i < w.length; i++) {
    const up = w[i].high_price - w[i - 1].high_price;
    const down = w[i - 1].low_price - w[i].low_price;
    if (up > down && up > 0) plusDM += up;
    if (down > up && down > 0) minusDM += down;
  }
  const atr = averageTrueRange(w, period);
  const plusDI = atr === 0 ? 0 : (plusDM / period / atr) * 100;
  const minusDI = atr === 0 ? 0 : (minusDM / period / atr) * 100;
  const sum = plusDI + minusDI;
  return { plusDI, minusDI, adx: sum === 0 ? 0 : (Math.abs(plusDI - minusDI) / sum) * 100 };
}

const widened = (last, price) => ({
  ...last, close_price: price, high_price: Math.max(last.high_price, price), low_price: Math.min(last.low_price, price),
});

function ySignal(r, w, m) {
  const oversold = r < 30 || w < -60, overbought = r > 70 || w > 60;
  const bullish = r > 50 && w > 0 && m > 50, strongBullish = r > 60 && w > 40 && m > 60;
  const bearish = r < 50 && w < 0 && m < 50, strongBearish = r < 40 && w < -40 && m < 40;
  if (oversold && !bearish) return { signal: 'strong_buy', strength: 85 };
  if (strongBullish) return { signal: 'buy', strength: 70 };
  if (bullish) return { signal: 'buy', strength: 60 };
  if (overbought && !bullish) return { signal: 'strong_sell', strength: 85 };
  if (strongBearish) return { signal: 'sell', strength: 70 };
  if (bearish) return { signal: 'sell', strength: 60 };
  return { signal: 'neutral', strength: 50 };
}

function yReading(candles, currentPrice) {
  const sorted = sortCandles(candles);
  if (sorted.length < 14) return null;
  if (liveApplies(sorted, currentPrice)) {
    const last = sorted[sorted.length - 1];
    sorted.push({ ...widened(last, currentPrice), date: new Date().toISOString(), open_price: last.close_price });
  }
  const rsi = simpleRsi(sorted.map((c) => c.close_price), 14);
  const wt = waveTrend(sorted);
  const mfi = moneyFlow(sorted, 14);
  const s = ySignal(rsi, wt.wt1, mfi);
  return {
    rsi, waveTrend: wt, mfi, ...s,
    positivePressure: rsi < 30 && wt.wt1 < -65 && wt.delta > 0, negativePressure: rsi > 70 && wt.wt1 > 65 && wt.delta < 0,
    wtCross: wt.wt1 > wt.wt2, wtOversold: wt.wt1 < -60, wtOverbought: wt.wt1 > 60,
    rsiOversold: rsi < 30, rsiOverbought: rsi > 70, mfiBullish: mfi > 50,
  };
}

function innerMoneyFlow(w) {
  let pos = 0, neg = 0;
  for (let i = 1; i < w.length; i++) {
    const tp = typical(w[i]);
    if (tp > typical(w[i - 1])) pos += tp * w[i].volume; else neg += tp * w[i].volume;
  }
  return neg === 0 ? 100 : 100 - 100 / (1 + pos / neg);
}

function yChart(candles, currentPrice) {
  const sorted = sortCandles(candles);
  if (sorted.length < 20) return [];
  const ap = sorted.map(typical);
  const tci = tciOf(ap);
  const closes = sorted.map((c) => c.close_price);
  const points = [];
  for (let i = 19; i < sorted.length; i++) {
    const wt1 = clamp(tci[i], -100, 100);
    const p1 = tci[i - 1] || wt1;
    const wt2 = clamp((wt1 + p1 + (tci[i - 2] || p1)) / 3, -100, 100);
    const rsi = simpleRsi(closes.slice(Math.max(0, i - 14), i + 1), 14);
    const mfi = innerMoneyFlow(sorted.slice(i - 13, i + 1));
    const pw1 = tci[i - 1], pw2 = (tci[i - 1] + (tci[i - 2] || tci[i - 1]) + (tci[i - 3] || tci[i - 1])) / 3;
    points.push({
      date: sorted[i].date, wt1, wt2, rsi, mfi: mfi - 50,
      buySignal: pw1 <= pw2 && wt1 > wt2 && wt1 < -40 ? wt1 : null,
      sellSignal: pw1 >= pw2 && wt1 < wt2 && wt1 > 40 ? wt1 : null,
    });
  }
  if (liveApplies(sorted, currentPrice)) {
    const last = sorted[sorted.length - 1];
    const t2 = tciOf([...ap, (Math.max(last.high_price, currentPrice) + Math.min(last.low_price, currentPrice) + currentPrice) / 3]);
    const wt1 = clamp(t2[t2.length - 1], -100, 100);
    const p1 = t2[t2.length - 2] || wt1;
    const wt2 = clamp((wt1 + p1 + (t2[t2.length - 3] || p1)) / 3, -100, 100);
    const rsi = simpleRsi([...closes, currentPrice], 14);
    const mfi = innerMoneyFlow([...sorted.slice(-13), widened(last, currentPrice)]);
    points.push({ date: 'Now', wt1, wt2, rsi, mfi: mfi - 50, buySignal: null, sellSignal: null });
  }
  return points.slice(-60);
}

function bandChart(candles, currentPrice) {
  const sorted = sortCandles(candles);
  if (sorted.length < 20) return [];
  const closes = sorted.map((c) => c.close_price);
  const points = [];
  for (let i = 19; i < sorted.length; i++) {
    const b = bollinger(closes.slice(i - 19, i + 1));
    const price = closes[i], prev = closes[i - 1];
    points.push({
      date: sorted[i].date, price, upper: b.upper, middle: b.basis, lower: b.lower,
      buySignal: prev >= b.lower && price < b.lower ? price : null,
      sellSignal: prev <= b.upper && price > b.upper ? price : null,
      heavyBuySignal: prev <= b.lower && price > b.lower ? price : null,
      heavySellSignal: prev >= b.upper && price < b.upper ? price : null,
      crossAboveSignal: prev <= b.basis && price > b.basis ? price : null,
      crossBelowSignal: prev >= b.basis && price < b.basis ? price : null,
    });
  }
  if (liveApplies(sorted, currentPrice)) {
    const b = bollinger([...closes.slice(-19), currentPrice]);
    points.push({ date: 'Now', price: currentPrice, upper: b.upper, middle: b.basis, lower: b.lower });
  }
  return points.slice(-60);
}

function bandReading(candles, currentPrice) {
  const sorted = sortCandles(candles);
  const closes = sorted.map((c) => c.close_price);
  const p = currentPrice > 0 ? currentPrice : null;
  let bands = null;
  if (sorted.length >= 20)
    bands = bollinger(liveApplies(sorted, p) ? [...closes.slice(-19), p] : closes.slice(-20));
  const r = { upperBand: 0, basis: 0, lowerBand: 0, buySignal: false, sellSignal: false, heavyBuySignal: false,
    heavySellSignal: false, crossAboveSignal: false, crossBelowSignal: false };
  if (sorted.length >= 21 && p) {
    const e = closes[closes.length - 1];
    Object.assign(r, {
      upperBand: bands.upper, basis: bands.basis, lowerBand: bands.lower,
      buySignal: e >= bands.lower && p < bands.lower, sellSignal: e <= bands.upper && p > bands.upper,
      heavyBuySignal: e <= bands.lower && p > bands.lower, heavySellSignal: e >= bands.upper && p < bands.upper,
      crossAboveSignal: e <= bands.basis && p > bands.basis, crossBelowSignal: e >= bands.basis && p < bands.basis,
    });
  }
  r.positionLabel = !p ? 'No Data' : p > r.upperBand ? 'Above Upper Band' : p < r.lowerBand ? 'Below Lower Band'
    : p > r.basis ? 'Above Middle Band' : p < r.basis ? 'Below Middle Band' : 'At Middle Band';
  r.bandWidth = r.upperBand && r.lowerBand && r.basis ? (((r.upperBand - r.lowerBand) / r.basis) * 100).toFixed(2) : '0';
  r.bandPosition = p && r.upperBand && r.lowerBand && r.upperBand !== r.lowerBand
    ? clamp(((p - r.lowerBand) / (r.upperBand - r.lowerBand)) * 100, 0, 100) : 50;
  return r;
}

function barTest(c, v, r, s) {
  const above = c.open_price > v && c.close_price > v, below = c.open_price < v && c.close_price < v;
  const bodyAbove = r > 0 ? (Math.min(c.open_price, c.close_price) - v) / r : 0;
  const bodyBelow = r > 0 ? (v - Math.max(c.open_price, c.close_price)) / r : 0;
  if (v < c.low_price && above && bodyAbove >= 0.15 && s >= 0) return { regime: 'bull', inside: false };
  if (v > c.high_price && below && bodyBelow >= 0.15 && s <= 0) return { regime: 'bear', inside: false };
  return { regime: 'neutral', inside: c.low_price <= v && v <= c.high_price };
}

function regimeReading(candles, currentPrice) {
  const sorted = sortCandles(candles);
  const n = sorted.length;
  if (n < 20) return null;
  const p = currentPrice > 0 ? currentPrice : null;
  const base = [];
  let e = sorted[0].close_price;
  for (const c of sorted) { e = e + (2 / 31) * (c.close_price - e); base.push(e); }
  const working = p ? [...sorted.slice(0, -1), widened(sorted[n - 1], p)] : sorted;
  const atr = averageTrueRange(working, 14);
  const adx = directionalIndex(working, 14).adx;
  const adxNorm = clamp((adx - 20) / Math.max(1, 50 - 20), 0, 1);
  const baseSlope = Math.abs(base[n - 1] - base[n - 2]);
  const slopeNorm = atr > 0 ? clamp((baseSlope / atr) * 2, 0, 1) : 0;
  const strength0 = 0.5 * adxNorm + 0.5 * slopeNorm;
  const dynLen = Math.round(clamp(45 - strength0 * (45 - 20), 20, 45));
  const alpha = 2 / (dynLen + 1);
  const dyn = [];
  let d = sorted[0].close_price;
  for (const c of sorted) { d = d + alpha * (c.close_price - d); dyn.push(d); }
  const last = barTest(sorted[n - 1], dyn[n - 1], atr, dyn[n - 1] - dyn[n - 2]);
  let chart = [];
  let before = 'neutral';
  for (let i = 0; i < n; i++) {
    const now = i < 14 ? 'neutral'
      : barTest(sorted[i], dyn[i], averageTrueRange(sorted.slice(Math.max(0, i - 14), i + 1), 14), dyn[i] - dyn[i - 1]).regime;
    chart.push({
      date: sorted[i].date, price: sorted[i].close_price, ema: dyn[i], high: sorted[i].high_price, low: sorted[i].low_price,
      buySignal: now === 'bull' && before !== 'bull' ? sorted[i].close_price : null,
      sellSignal: now === 'bear' && before !== 'bear' ? sorted[i].close_price : null,
    });
    before = now;
  }
  chart = chart.slice(-60);
  const r = { dynLen, strength: Math.round(strength0 * 100), regime: last.regime, currentEMA: dyn[n - 1], atr, adx,
    slopeDyn: dyn[n - 1] - dyn[n - 2], chartData: chart, emaUnderBar: last.regime === 'bull', emaOverBar: last.regime === 'bear',
    emaInside: last.inside };
  if (p) {
    r.currentEMA = dyn[n - 1] + alpha * (p - dyn[n - 1]);
    r.slopeDyn = r.currentEMA - dyn[n - 1];
    const u = atr !== 0 ? (p - r.currentEMA) / atr : 0, o = atr !== 0 ? (r.currentEMA - p) / atr : 0;
    r.emaUnderBar = r.currentEMA < p && u >= 0.15 && r.slopeDyn >= 0;
    r.emaOverBar = r.currentEMA > p && o >= 0.15 && r.slopeDyn <= 0;
    r.emaInside = !r.emaUnderBar && !r.emaOverBar;
    r.regime = r.emaUnderBar ? 'bull' : r.emaOverBar ? 'bear' : 'neutral';
    r.strength = Math.round((0.5 * adxNorm + 0.5 * (atr > 0 ? clamp((Math.abs(r.slopeDyn) / atr) * 2, 0, 1) : 0)) * 100);
    if (Math.abs(p - sorted[n - 1].close_price) > 0.01)
      r.chartData.push({ date: 'Now', price: p, ema: r.currentEMA, high: p, low: p, buySignal: null, sellSignal: null });
  }
  return r;
}

const SESSIONS = [
  { session: 'ASIA', label: 'Asia Session', start: 23 * 60 + 30, end: 5 * 60, weight: 0.7 },
  { session: 'EUROPE', label: 'Europe Session', start: 5 * 60, end: 16 * 60 + 30, weight: 1.0 },
  { session: 'NA', label: 'North America Session', start: 11 * 60 + 30, end: 18 * 60, weight: 1.3 },
];

function sessions(candles, now) {
  const recent = candles.slice(-20);
  const avg = recent.length ? recent.reduce((a, c) => a + c.volume, 0) / recent.length : 0;
  const latest = recent.length ? recent[recent.length - 1].volume : 0;
  const m = now.getUTCHours() * 60 + now.getUTCMinutes();
  const active = SESSIONS.find((s) => (s.start > s.end ? m >= s.start || m <= s.end : s.start <= m && m <= s.end));
  return {
    rows: SESSIONS.map((s) => {
      const avgVolume = (avg * s.weight) / 3, volume = (latest * s.weight) / 3;
      return { session: s.session, label: s.label, volume, avgVolume, change: avgVolume > 0 ? ((volume - avgVolume) / avgVolume) * 100 : 0 };
    }),
    active: active ? active.session : null,
  };
}

function tradeProbability(candles, currentPrice) {
  const sorted = sortCandles(candles);
  const n = sorted.length;
  let y = null, x = null, z = null;
  if (n >= 14) {
    const closes = sorted.map((c) => c.close_price);
    const rsi = simpleRsi(closes, 14), wt = waveTrend(sorted), mfi = moneyFlow(sorted, 14);
    const oversold = rsi < 30 || wt.wt1 < -60, overbought = rsi > 70 || wt.wt1 > 60;
    const bullish = rsi > 50 && wt.wt1 > 0 && mfi > 50, bearish = rsi < 50 && wt.wt1 < 0 && mfi < 50;
    const signal = oversold && !bearish ? 'strong_buy' : bullish ? 'buy' : overbought && !bullish ? 'strong_sell' : bearish ? 'sell' : 'neutral';
    y = { rsi, waveTrend: wt, mfi, signal };
  }
  if (n >= 20) {
    const closes = sorted.slice(-20).map((c) => c.close_price);
    const b = bollinger(closes);
    const m = closes[closes.length - 1], u = closes[closes.length - 2] || m;
    x = { ...b, buySignal: u >= b.lower && m < b.lower, sellSignal: u <= b.upper && m > b.upper,
      heavyBuySignal: u <= b.lower && m > b.lower, heavySellSignal: u >= b.upper && m < b.upper };
    z = regimeReading(sorted, 0);
  }
  let bull = 50, bear = 30;
  if (y) {
    if (y.signal === 'strong_buy') bull += 20; else if (y.signal === 'buy') bull += 12;
    else if (y.signal === 'strong_sell') bear += 20; else if (y.signal === 'sell') bear += 12;
    if (y.waveTrend.delta > 0) bull += 5; else bear += 5;
  }
  if (x) {
    if (x.heavyBuySignal) bull += 15;
    if (x.buySignal) bull += 8;
    if (x.heavySellSignal) bear += 15;
    if (x.sellSignal) bear += 8;
  }
  if (z) {
    if (z.regime === 'bull') bull += 15; else if (z.regime === 'bear') bear += 15;
    bull += z.strength / 10;
  }
  const total = bull + bear;
  const bullishP = clamp(Math.round((bull / total) * 100), 15, 85);
  const bearishP = clamp(Math.round((bear / total) * 100), 10, 70);
  const consolidation = Math.max(5, 100 - bullishP - bearishP);
  const factors = [];
  if (y) factors.push({ name: 'Zorvane Y', influence: 35, bias: y.signal.includes('buy') ? 'bullish' : y.signal.includes('sell') ? 'bearish' : 'neutral', value: y.rsi });
  if (x) factors.push({ name: 'Zorvane X', influence: 30, bias: x.heavyBuySignal || x.buySignal ? 'bullish' : x.heavySellSignal || x.sellSignal ? 'bearish' : 'neutral', value: Math.min(100, ((x.upper - x.lower) / x.basis) * 100 * 5) });
  if (z) factors.push({ name: 'Zorvane Z', influence: 25, bias: z.regime === 'bull' ? 'bullish' : z.regime === 'bear' ? 'bearish' : 'neutral', value: z.strength });
  if (n > 5) {
    const recent = sorted.slice(-5);
    const ratio = sorted[n - 1].volume / (recent.reduce((a, c) => a + c.volume, 0) / 5);
    factors.push({ name: 'Volume Delta', influence: 8, bias: ratio > 1.2 ? 'bullish' : ratio < 0.8 ? 'bearish' : 'neutral', value: Math.min(100, ratio * 50) });
  }
  if (n > 20) {
    const closes = sorted.slice(-30).map((c) => c.close_price);
    const ema21 = emaLast(closes, 21);
    const spread = emaLast(closes, 8) - ema21;
    factors.push({ name: 'Moving Trend Wave', influence: 8, bias: spread > 0 ? 'bullish' : spread < 0 ? 'bearish' : 'neutral', value: Math.min(100, Math.abs((spread / ema21) * 100) * 20) });
  }
  if (y) {
    const p = (y.rsi - 50 + (y.mfi - 50)) / 2;
    factors.push({ name: 'Momentum Pressure', influence: 7, bias: p > 10 ? 'bullish' : p < -10 ? 'bearish' : 'neutral', value: Math.min(100, Math.abs(p) + 50) });
  }
  const lean = bullishP - bearishP;
  factors.push({ name: 'Sentiment Index', influence: 5, bias: lean > 10 ? 'bullish' : lean < -10 ? 'bearish' : 'neutral', value: Math.min(100, Math.abs(lean) + 50) });
  let regimeClass = 'rangebound';
  if (n >= 10) {
    const last10 = sorted.slice(-10).map((c) => c.close_price);
    const mean = last10.reduce((a, b) => a + b, 0) / 10;
    const cv = (Math.sqrt(last10.reduce((a, v) => a + (v - mean) ** 2, 0) / 10) / mean) * 100;
    regimeClass = cv > 3 ? 'high_volatility' : cv < 0.5 ? 'low_volatility' : bullishP > 60 ? 'trending_strong'
      : bullishP > 50 ? 'trending_weak' : bearishP > 55 ? 'reversal_risk' : 'rangebound';
  }
  const confirmations = [];
  if (y && y.signal.includes('buy')) confirmations.push('Zorvane Y: Buy Signal');
  else if (y && y.signal.includes('sell')) confirmations.push('Zorvane Y: Sell Signal');
  if (y && y.waveTrend.delta > 0) confirmations.push('Wave Trend Delta Positive');
  if (x && x.heavyBuySignal) confirmations.push('Zorvane X: Heavy Buy'); else if (x && x.heavySellSignal) confirmations.push('Zorvane X: Heavy Sell');
  if (z && z.regime === 'bull') confirmations.push('Zorvane Z: Bull Regime'); else if (z && z.regime === 'bear') confirmations.push('Zorvane Z: Bear Regime');
  const probability = Math.max(bullishP, bearishP);
  const opportunities = [
    { id: '1', trend: bullishP > 50 ? 'Bullish' : 'Bearish', probability, confirmations: confirmations.length ? confirmations : ['Awaiting Confirmations'],
      risk: bullishP > 60 || bearishP > 60 ? 'low' : 'medium', summary: `${bullishP > 50 ? 'Long' : 'Short'} opportunity with ${probability}% confidence` },
    { id: '2', trend: 'Breakout', probability: Math.round((100 - consolidation) * 0.7),
      confirmations: x ? ['Bollinger Compression Pattern', 'Building Volume'] : ['Awaiting Data'], risk: 'medium', summary: 'Potential breakout setup forming' },
  ];
  const parts = [`${Math.abs(bullishP - bearishP) > 20 ? 'Strong' : 'Moderate'} probability of ${bullishP > bearishP ? 'bullish continuation' : 'bearish pressure'}.`];
  if (y) parts.push(`Zorvane Y shows RSI at ${y.rsi.toFixed(0)} with ${y.waveTrend.wt1 > 0 ? 'positive' : 'negative'} Wave Trend momentum.`);
  if (x && currentPrice > 0) parts.push(`Price is ${currentPrice > x.basis ? 'above' : 'below'} the Bollinger middle band ($${x.basis.toFixed(2)}).`);
  if (z) parts.push(`Zorvane Z detects ${z.regime.toUpperCase()} regime with ${z.strength}% trend strength.`);
  if (regimeClass === 'high_volatility' || regimeClass === 'low_volatility') parts.push('Volatility conditions suggest caution.');
  return { bullish: bullishP, bearish: bearishP, consolidation, factors, regimeClass, opportunities, summary: parts.join(' ') };
}

// Everything the four panels and the engine show, as the page would recompute it.
function computeAll(candles, currentPrice, now) {
  return {
    y: yReading(candles, currentPrice), yChart: yChart(candles, currentPrice),
    x: bandReading(candles, currentPrice), xChart: bandChart(candles, currentPrice),
    z: regimeReading(candles, currentPrice), e: sessions(candles, now),
    engine: tradeProbability(candles, currentPrice),
  };
}

module.exports = { computeAll };
