// Chart hydration.
//
// Every element with a data-chart attribute holds an ECharts option as JSON,
// filled by the core. We turn it into a live chart on first sight and, when a
// panel push brings a new option for the same element, update the existing
// chart in place (see morph.js), so the canvas and any zoom state survive.
//
//   <div class="chart" data-chart='{"xAxis":{…},"series":[…]}'></div>
//   <div class="chart" data-chart='{"tooltip":{"valueFormatter":"@usd2"},…}' data-blink="WT1"></div>
//
// Formatter names ("@usd2") and blinking mark points are described below.
//
// Colours are given in the comma form of hsl() because ECharts' own colour
// parser (used for hover and area shading) does not read the space form.

import * as echarts from 'echarts/core';
import {
  LineChart, BarChart, CandlestickChart, HeatmapChart, GaugeChart, ScatterChart, PieChart,
} from 'echarts/charts';
import {
  GridComponent, TooltipComponent, LegendComponent, DataZoomComponent, MarkLineComponent,
  MarkAreaComponent, MarkPointComponent, TitleComponent, VisualMapComponent, DatasetComponent,
} from 'echarts/components';
import { CanvasRenderer } from 'echarts/renderers';
import { checkFilled, isTucked, markChartsDrawn } from './load-marks.js';

echarts.use([
  LineChart, BarChart, CandlestickChart, HeatmapChart, GaugeChart, ScatterChart, PieChart,
  GridComponent, TooltipComponent, LegendComponent, DataZoomComponent, MarkLineComponent,
  MarkAreaComponent, MarkPointComponent, TitleComponent, VisualMapComponent, DatasetComponent,
  CanvasRenderer,
]);

const THEME_NAME = 'zorvane';
const TEXT = 'hsl(210, 20%, 95%)';
const MUTED_TEXT = 'hsl(215, 10%, 65%)';
const LINE = 'hsl(215, 15%, 25%)';
const POPOVER = 'hsl(215, 25%, 10%)';
const PALETTE = [
  'hsl(173, 70%, 45%)',
  'hsl(160, 60%, 50%)',
  'hsl(38, 92%, 50%)',
  'hsl(280, 65%, 60%)',
  'hsl(340, 75%, 55%)',
  'hsl(200, 75%, 50%)',
];

const axisTheme = {
  axisLine: { lineStyle: { color: LINE } },
  axisTick: { lineStyle: { color: LINE } },
  axisLabel: { color: MUTED_TEXT },
  splitLine: { lineStyle: { color: LINE } },
  splitArea: { areaStyle: { color: ['transparent'] } },
  nameTextStyle: { color: MUTED_TEXT },
};

echarts.registerTheme(THEME_NAME, {
  color: PALETTE,
  backgroundColor: 'transparent',
  textStyle: { color: TEXT },
  title: { textStyle: { color: TEXT }, subtextStyle: { color: MUTED_TEXT } },
  legend: { textStyle: { color: TEXT } },
  tooltip: {
    backgroundColor: POPOVER,
    borderColor: LINE,
    textStyle: { color: TEXT },
  },
  categoryAxis: axisTheme,
  valueAxis: axisTheme,
  timeAxis: axisTheme,
  logAxis: axisTheme,
  dataZoom: {
    textStyle: { color: MUTED_TEXT },
    borderColor: LINE,
  },
  visualMap: { textStyle: { color: TEXT } },
  gauge: {
    axisLine: { lineStyle: { color: [[1, LINE]] } },
    detail: { color: TEXT },
    title: { color: MUTED_TEXT },
  },
  candlestick: {
    itemStyle: {
      color: 'hsl(142, 76%, 45%)',
      color0: 'hsl(0, 70%, 60%)',
      borderColor: 'hsl(142, 76%, 45%)',
      borderColor0: 'hsl(0, 70%, 60%)',
    },
  },
});

// Attribute ECharts puts on the element it draws into; a morph must keep it.
const INSTANCE_ATTRIBUTE = '_echarts_instance_';

/** Elements that currently own a chart, to find the ones that left the page. */
const live = new Set();
/** The option text each chart was last given, to skip identical pushes. */
const lastOptionText = new WeakMap();
/** How many series each chart was last given (asking ECharts copies the whole option). */
const lastSeriesCount = new WeakMap();

// A resize redraws the whole chart, so only a real change of size does one: every observed
// element is reported once at once, at the size its chart was just drawn at.
const resizeObserver = new ResizeObserver((entries) => {
  for (const entry of entries) {
    const chart = echarts.getInstanceByDom(entry.target);
    if (!chart || chart.isDisposed()) continue;
    const { width, height } = entry.contentRect;
    if (Math.abs(chart.getWidth() - width) < 1 && Math.abs(chart.getHeight() - height) < 1) continue;
    chart.resize();
  }
});

export function isChartElement(node) {
  return node.nodeType === Node.ELEMENT_NODE && node.hasAttribute('data-chart');
}

/** Tucked charts not drawn yet, drawn one at a time while the page is idle. */
const tucked = new Set();
let idleQueued = false;
const whenIdle = window.requestIdleCallback
  ? (fn) => window.requestIdleCallback(fn, { timeout: 2000 })
  : (fn) => setTimeout(fn, 100);

function drawTuckedWhenIdle(el) {
  tucked.add(el);
  if (idleQueued) return;
  idleQueued = true;
  whenIdle(function drawOne() {
    idleQueued = false;
    const [next] = tucked;
    if (!next) return;
    tucked.delete(next);
    if (next.isConnected) hydrate(next);
    if (tucked.size) {
      idleQueued = true;
      whenIdle(drawOne);
    }
  });
}

// --- Named formatters ---
//
// JSON cannot carry functions, so the core names them: a `formatter` or `valueFormatter`
// whose value starts with "@" is replaced by the function registered under that name.
// Other strings are ECharts templates ("{value} %") and stay as they are.
//
//   "yAxis": {"axisLabel": {"formatter": "@usd0"}}, "tooltip": {"valueFormatter": "@usd2"}
//   "legend": {"formatter": "@names", "names": {"Dynamic EMA": "Adaptive EMA"}}   shown names

/** `value` with exactly `decimals` decimals, as the core's fixed_text writes it. */
function fixedText(value, decimals) {
  const scale = 10 ** decimals;
  const scaled = Math.abs(value) * scale;
  // An exact half goes away from zero.
  if (scaled < 1e15 && Math.floor(scaled) + 0.5 === scaled) value = Math.sign(value) * ((Math.floor(scaled) + 1) / scale);
  const text = value.toFixed(decimals);
  // A value that rounds to zero carries no minus sign.
  return /^-[0.]*$/.test(text) ? text.slice(1) : text;
}

const grouped = [0, 2].map((digits) => new Intl.NumberFormat('en-US', {
  minimumFractionDigits: digits, maximumFractionDigits: digits,
}));

function dollars(value, format) {
  const text = format.format(Math.abs(value));
  return (value < 0 && /[1-9]/.test(text) ? '-$' : '$') + text;
}

/** The session volume text of the core's format_volume: 1.23B, 4.56M, 7.89K, 950. */
export function formatVolume(value) {
  if (value >= 1e9) return `${fixedText(value / 1e9, 2)}B`;
  if (value >= 1e6) return `${fixedText(value / 1e6, 2)}M`;
  if (value >= 1e3) return `${fixedText(value / 1e3, 2)}K`;
  return fixedText(value, 0);
}

/** A formatter of one number; a missing or non-finite value reads "-", a tuple is done item by item. */
function numeric(fn) {
  const one = (value) => {
    const v = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
    return typeof v === 'number' && Number.isFinite(v) ? fn(v) : '-';
  };
  return (value) => (Array.isArray(value) ? value.map(one) : one(value));
}

export const formatters = {
  usd0: numeric((v) => dollars(v, grouped[0])),
  usd2: numeric((v) => dollars(v, grouped[1])),
  fixed1: numeric((v) => fixedText(v, 1)),
  // Money flow is drawn shifted down by 50 around the zero line; people read it unshifted.
  mfi: numeric((v) => fixedText(v + 50, 1)),
  volume: numeric(formatVolume),
  // The options page's volume format: 1.2M, 12k, 950.
  optvolume: numeric((v) => {
    if (v >= 1e6) return `${fixedText(v / 1e6, 1)}M`;
    if (v >= 1e3) return `${fixedText(v / 1e3, 0)}k`;
    return fixedText(v, 0);
  }),
  // The strategy builder's tooltip: "Price: $" and the price, then each P&L as "$" and the
  // grouped number (series names are our own).
  payoff: (params) => {
    const list = (Array.isArray(params) ? params : [params])
      .filter((p) => Array.isArray(p?.value) && p.seriesName === 'P&L at Expiration');
    if (!list.length) return '';
    const lines = list.map((p) => {
      const v = p.value[1];
      const text = typeof v === 'number' ? `$${v.toLocaleString('en-US')}` : '-';
      return `${p.marker}P&amp;L: ${text}`;
    });
    return [`Price: $${Number(list[0].value[0]).toFixed(2)}`, ...lines].join('<br/>');
  },
};

const FORMATTER_KEYS = new Set(['formatter', 'valueFormatter']);
const unknownFormatters = new Set();

/** Replaces the named formatters anywhere in `node` by their functions, in place. */
function resolveFormatters(node) {
  if (Array.isArray(node)) {
    for (const item of node) if (item && typeof item === 'object') resolveFormatters(item);
    return;
  }
  for (const key of Object.keys(node)) {
    const value = node[key];
    if (FORMATTER_KEYS.has(key) && value === '@names' && node.names && typeof node.names === 'object') {
      // Shown names for the series' own: {"formatter": "@names", "names": {"Dynamic EMA": "Adaptive EMA"}}
      const names = node.names;
      node[key] = (name) => (Object.prototype.hasOwnProperty.call(names, name) ? names[name] : name);
    } else if (FORMATTER_KEYS.has(key) && typeof value === 'string' && value.startsWith('@')) {
      const name = value.slice(1);
      const fn = Object.prototype.hasOwnProperty.call(formatters, name) ? formatters[name] : null;
      if (fn) {
        node[key] = fn;
      } else {
        if (!unknownFormatters.has(name)) {
          unknownFormatters.add(name);
          console.warn(`[Charts] no formatter named "${value}"; using the default`);
        }
        delete node[key];
      }
    } else if (value && typeof value === 'object') {
      resolveFormatters(value);
    }
  }
}

function parseOption(el) {
  const text = el.getAttribute('data-chart');
  if (!text) return null;
  let option;
  try {
    option = JSON.parse(text);
  } catch {
    console.warn('[Charts] ignoring a data-chart value that is not JSON', el);
    return null;
  }
  if (!option || typeof option !== 'object') return null;
  resolveFormatters(option);
  return option;
}

// --- Blinking mark points ---
//
// data-blink="WT1" makes the mark points of the series named WT1 blink three times when the
// chart is drawn and when a push adds a point (a new last category), not on price ticks. The option
// must give the mark point an explicit itemStyle.opacity so a push mid-blink restores it.
const BLINKS = 3;
const BLINK_STEP_MS = 300;
const blinkTimers = new WeakMap();

function stopBlink(el) {
  clearInterval(blinkTimers.get(el));
  blinkTimers.delete(el);
}

/** The last category of a chart's x axis: a new one means a new point to point out. */
const lastCategory = new WeakMap();
function newestCategory(option) {
  const axis = Array.isArray(option.xAxis) ? option.xAxis[0] : option.xAxis;
  const data = axis?.data;
  return Array.isArray(data) && data.length ? `${data.length}:${JSON.stringify(data[data.length - 1])}` : '';
}

// Blinks when the chart is drawn and when a point is added, not on every price tick.
function blinkIfNew(el, chart, option) {
  const key = newestCategory(option);
  if (lastCategory.has(el) && lastCategory.get(el) === key) return;
  lastCategory.set(el, key);
  blink(el, chart);
}

function blink(el, chart) {
  stopBlink(el);
  const name = el.getAttribute('data-blink');
  if (!name) return;
  let step = 0;
  const timer = setInterval(() => {
    step += 1;
    const done = step >= BLINKS * 2 || chart.isDisposed();
    if (!chart.isDisposed()) {
      // Odd steps hide, even steps show; the last step always shows.
      const opacity = done || step % 2 === 0 ? 1 : 0;
      chart.setOption({ series: [{ name, markPoint: { itemStyle: { opacity } } }] }, { lazyUpdate: true });
    }
    if (done) stopBlink(el);
  }, BLINK_STEP_MS);
  blinkTimers.set(el, timer);
}

function seriesCount(option) {
  if (Array.isArray(option.series)) return option.series.length;
  return option.series ? 1 : 0;
}

/** Creates the chart for `el` unless it already has one. */
function hydrate(el) {
  if (echarts.getInstanceByDom(el)) return;
  const option = parseOption(el);
  if (!option) return;
  const chart = echarts.init(el, THEME_NAME, { renderer: 'canvas' });
  // A chart that arrives is drawn as it is, at once: no entry animation keeps the page busy
  // (or the reader waiting) for a second. Later pushes animate as the option says.
  chart.setOption({ ...option, animation: false });
  lastOptionText.set(el, el.getAttribute('data-chart'));
  lastSeriesCount.set(el, seriesCount(option));
  live.add(el);
  resizeObserver.observe(el);
  lastCategory.set(el, newestCategory(option));
  blink(el, chart);
  markChartsDrawn();
}

/** Gives an existing chart the option now in its data-chart attribute. */
function update(el) {
  const chart = echarts.getInstanceByDom(el);
  if (!chart) {
    if (isTucked(el)) drawTuckedWhenIdle(el);
    else hydrate(el);
    return;
  }
  const text = el.getAttribute('data-chart');
  if (text === lastOptionText.get(el)) return;
  const option = parseOption(el);
  if (!option) return;
  lastOptionText.set(el, text);
  // The first drawing was still; from now on the option's own animation (ECharts' default on).
  if (!Object.prototype.hasOwnProperty.call(option, 'animation')) option.animation = true;
  // Merging keeps zoom and legend state and animates from the old data; when
  // series were taken away, merging would keep the stale ones, so replace them.
  const shrinking = seriesCount(option) < (lastSeriesCount.get(el) ?? 0);
  lastSeriesCount.set(el, seriesCount(option));
  // The chart takes the option at once and is drawn again with the next frame: live pushes
  // come several a second (and queue up while the page is busy), and redrawing a whole chart
  // for each would redraw it several times where the reader sees only the last.
  chart.setOption(option, { lazyUpdate: true, ...(shrinking ? { replaceMerge: ['series'] } : {}) });
  blinkIfNew(el, chart, option);
  markChartsDrawn();
}

function dispose(el) {
  stopBlink(el);
  const chart = echarts.getInstanceByDom(el);
  if (chart) chart.dispose();
  resizeObserver.unobserve(el);
  live.delete(el);
  lastOptionText.delete(el);
  lastSeriesCount.delete(el);
}

/**
 * Called by the morph for an old node that is a chart element. Returns false
 * when the morph must leave the node's children alone.
 */
export function chartWillMorph(oldEl, newNode) {
  if (!isChartElement(newNode)) {
    // The element is becoming something else (a placeholder, an error); let
    // the morph have it once the chart has let go of it.
    dispose(oldEl);
    return true;
  }
  // 1. Take every attribute of the new node, except the one ECharts owns.
  for (const { name, value } of Array.from(newNode.attributes)) {
    if (oldEl.getAttribute(name) !== value) oldEl.setAttribute(name, value);
  }
  for (const { name } of Array.from(oldEl.attributes)) {
    if (name !== INSTANCE_ATTRIBUTE && !newNode.hasAttribute(name)) oldEl.removeAttribute(name);
  }
  // 2. Feed the new option to the chart already drawn here.
  update(oldEl);
  // 3. Keep the canvas: do not morph the children.
  return false;
}

/** Hydrates every chart element in the document that has no chart yet. */
function hydrateAll() {
  for (const el of document.querySelectorAll('[data-chart]')) {
    if (echarts.getInstanceByDom(el)) continue;
    if (isTucked(el)) drawTuckedWhenIdle(el);
    else hydrate(el);
  }
}

/** Disposes charts whose elements are no longer in the document. */
function sweep() {
  for (const el of live) {
    if (!el.isConnected) dispose(el);
  }
}

// Coalesce the many notifications of one swap into a single pass.
let passQueued = false;
// No pass before the first one: see below.
let started = false;
function schedulePass() {
  if (!started || passQueued) return;
  passQueued = true;
  queueMicrotask(() => {
    passQueued = false;
    sweep();
    hydrateAll();
    checkFilled();
  });
}

// A section opening shows its charts: those not drawn yet are drawn now.
document.addEventListener('toggle', (evt) => {
  if (evt.target instanceof HTMLDetailsElement && evt.target.open) schedulePass();
}, true);
document.addEventListener('htmx:load', schedulePass);
document.addEventListener('htmx:afterSettle', schedulePass);
// Swaps that bypass htmx's settle step (and removals of whole panels) are seen here.
new MutationObserver(schedulePass).observe(document.documentElement, { childList: true, subtree: true });

function firstPass() {
  if (started) return;
  started = true;
  hydrateAll();
  checkFilled();
}

// When the first charts are drawn. The browser sends the view's event stream request only
// after the load event, and drawing holds that event back. A page still waiting for some of
// its panels (a loading skeleton in it) needs its stream first: its charts are drawn right
// after the load event, while the stream opens. A page that came filled needs nothing from
// its stream to be whole: its charts are drawn at once, before the first frame, so that one
// frame shows them. (Either way after the whole bundle has run, so the formatters registered
// by modules imported after this one are there for the first charts.)
function scheduleFirstPass() {
  if (document.readyState === 'complete' || !document.querySelector('.skeleton')) queueMicrotask(firstPass);
  else window.addEventListener('load', () => setTimeout(firstPass, 0), { once: true });
}
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', scheduleFirstPass, { once: true });
} else {
  scheduleFirstPass();
}
