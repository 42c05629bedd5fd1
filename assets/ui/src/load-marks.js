// How a page's load went, as marks on the browser's Performance timeline, for the
// page-load benchmark and the browser's own developer tools. Nothing here changes what
// the page does.
//
//   zv:script-start   the page script begins to run (the bundle is parsed)
//   zv:script-end     the page script has run (htmx and the charts are set up)
//   zv:stream-open    the view's event stream is open
//   zv:push           a panel or event arrived on the stream (one mark each)
//   zv:charts-drawn   the last chart pass drew something
//   zv:filled         no loading skeleton is left and every chart is drawn, and a frame
//                     showing it has been made
//
// A page is "filled" by the same rule on every page: no element of class "skeleton" and
// no chart element the reader can see still waiting for its chart (a chart inside a closed
// section is drawn when it opens, or earlier when the page is idle; see charts.js). The root element then carries
// data-zv-filled, which is how a waiting client knows. A boosted navigation (htmx swapping
// the body) starts the count again with zv:page-swap.
//
// This module is imported first, so zv:script-start is as early as the bundle allows.

performance.mark('zv:script-start');

const FILLED_ATTRIBUTE = 'data-zv-filled';
// ECharts puts this attribute on an element it has drawn into.
const DRAWN_ATTRIBUTE = '_echarts_instance_';

let filled = false;
/** Page swaps so far, so a mark meant for a page that was swapped out is not set. */
let swaps = 0;

function mark(name) {
  try {
    performance.mark(name);
  } catch {
    // A browser without user timing loses the marks, nothing else.
  }
}

/**
 * True for a chart inside a closed section (<details> not open): the reader cannot see it, so
 * it is drawn when the section opens or when the page is idle (charts.js), and a page does not
 * wait for it to be filled.
 */
export function isTucked(el) {
  return el.closest('details:not([open])') !== null;
}

function isFilled() {
  if (document.readyState === 'loading') return false;
  if (document.querySelector('.skeleton')) return false;
  for (const el of document.querySelectorAll('[data-chart]')) {
    if (!el.hasAttribute(DRAWN_ATTRIBUTE) && !isTucked(el)) return false;
  }
  return true;
}

/** Looks again whether the page is filled; cheap enough to call after every change. */
export function checkFilled() {
  if (filled || !isFilled()) return;
  filled = true;
  // Filled is when the reader sees it: after the frame that shows it (its style, layout,
  // paint and any redraw a resize asks for), not when the last node went in. The next
  // frame's callbacks run once that frame was made; a timer would instead wait behind every
  // task already queued (live pushes that came in meanwhile), which is not the page's load.
  const generation = swaps;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    if (generation !== swaps) return;  // another page came in meanwhile
    mark('zv:filled');
    document.documentElement.setAttribute(FILLED_ATTRIBUTE, '');
  }));
}

export function markScriptEnd() {
  mark('zv:script-end');
  checkFilled();
}

export function markStreamOpen() {
  mark('zv:stream-open');
}

export function markPush() {
  mark('zv:push');
}

export function markChartsDrawn() {
  mark('zv:charts-drawn');
}

// A boosted navigation brings a new page into this document: its load is counted afresh.
document.addEventListener('htmx:beforeSwap', (evt) => {
  if (evt.detail?.target !== document.body) return;
  filled = false;
  swaps += 1;
  document.documentElement.removeAttribute(FILLED_ATTRIBUTE);
  mark('zv:page-swap');
});
