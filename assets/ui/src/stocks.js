// The stock workspace inside the page: the address follows the active tab, and tabs can be
// dragged onto each other to reorder them. State lives in the core; this only reports.
//
//   <span data-replace-address="/stocks?symbol=MSFT">   the address is replaced (no new entry)
//   <div data-reorder-url="/…">  <div data-index="0" draggable="true"> …   drag and drop tabs

import htmx from './htmx-setup.js';

/** Replaces the address by the one the core asks for, when it is a path of ours. */
function followAddress() {
  const el = document.querySelector('[data-replace-address]');
  if (!el) return;
  const target = el.getAttribute('data-replace-address');
  if (!target || !target.startsWith('/') || target.startsWith('//')) return;
  if (location.pathname + location.search === target) return;
  history.replaceState(history.state, '', target);
}

let queued = false;
function schedule() {
  if (queued) return;
  queued = true;
  queueMicrotask(() => {
    queued = false;
    followAddress();
  });
}

document.addEventListener('htmx:load', schedule);
document.addEventListener('htmx:afterSettle', schedule);
new MutationObserver(schedule).observe(document.documentElement, {
  childList: true, subtree: true, attributes: true, attributeFilter: ['data-replace-address'],
});
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', followAddress, { once: true });
} else {
  followAddress();
}

// --- Dragging tabs ---
let dragged = null;

function tabOf(node) {
  return node instanceof Element ? node.closest('[data-testid="stock-tab"]') : null;
}

document.addEventListener('dragstart', (evt) => {
  const tab = tabOf(evt.target);
  if (!tab) return;
  dragged = tab;
  tab.classList.add('stock-tab--dragging');
  evt.dataTransfer?.setData('text/plain', tab.dataset.index ?? '');
});

document.addEventListener('dragover', (evt) => {
  const tab = tabOf(evt.target);
  if (!tab || !dragged) return;
  evt.preventDefault();
  for (const t of document.querySelectorAll('.stock-tab--over')) if (t !== tab) t.classList.remove('stock-tab--over');
  if (tab !== dragged) tab.classList.add('stock-tab--over');
});

document.addEventListener('dragend', () => {
  dragged?.classList.remove('stock-tab--dragging');
  for (const t of document.querySelectorAll('.stock-tab--over')) t.classList.remove('stock-tab--over');
  dragged = null;
});

document.addEventListener('drop', (evt) => {
  const tab = tabOf(evt.target);
  if (!tab || !dragged || tab === dragged) return;
  evt.preventDefault();
  const bar = tab.closest('[data-reorder-url]');
  const url = bar?.getAttribute('data-reorder-url');
  if (url) htmx.ajax('POST', url, { swap: 'none', values: { from: dragged.dataset.index, to: tab.dataset.index } });
});
