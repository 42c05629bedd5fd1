// The stock workspace inside the page: the address follows the active tab, tabs can be
// dragged onto each other to reorder them, and the news ticker holds still under the pointer
// and follows swipes. State lives in the core; this only reports.
//
//   <span data-replace-address="/stocks?symbol=MSFT">   the address is replaced (no new entry)
//   <div data-reorder-url="/…">  <div data-index="0" draggable="true"> …   drag and drop tabs
//   <span data-hover-url="/…">   posts hovered=1 / hovered=0 as the pointer enters and leaves
//   <div data-swipe-next-url="/…" data-swipe-prev-url="/…">   a swipe left / right posts one
//   <details class="stock-tab__menu">   a tab's menu, also opened by a right-click on the tab
//
// Panels are replaced on every push, so the listeners sit on the document.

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

// --- Holding the news ticker under the pointer ---
/** Whether the core was last told the pointer is over a hover element. */
let hovered = false;

// Posted from the element itself, so its requests queue on their own and the last state wins.
function reportHover(el, on) {
  hovered = on;
  const url = el.getAttribute('data-hover-url');
  if (url) htmx.ajax('POST', url, { source: el, swap: 'none', values: { hovered: on ? '1' : '0' } });
}

function hoverTarget(node) {
  return node instanceof Element ? node.closest('[data-hover-url]') : null;
}

// Moving between an element's own children is neither entering nor leaving it.
function staysInside(el, evt) {
  return evt.relatedTarget instanceof Node && el.contains(evt.relatedTarget);
}

document.addEventListener('pointerover', (evt) => {
  if (evt.pointerType === 'touch') return;  // no hover on touch; a swipe is handled below
  const el = hoverTarget(evt.target);
  if (el && !hovered && !staysInside(el, evt)) reportHover(el, true);
});

document.addEventListener('pointerout', (evt) => {
  if (evt.pointerType === 'touch') return;
  const el = hoverTarget(evt.target);
  if (el && hovered && !staysInside(el, evt)) reportHover(el, false);
});

// --- Swiping through the news ticker ---
const SWIPE_MIN_PX = 50;
const SWIPE_SELECTOR = '[data-swipe-next-url]';
let swipeStart = null;

document.addEventListener('touchstart', (evt) => {
  const bar = evt.target instanceof Element ? evt.target.closest(SWIPE_SELECTOR) : null;
  const touch = evt.touches[0];
  swipeStart = bar && touch && evt.touches.length === 1 ? { bar, x: touch.clientX, y: touch.clientY } : null;
}, { passive: true });

document.addEventListener('touchend', (evt) => {
  const start = swipeStart;
  swipeStart = null;
  const touch = evt.changedTouches[0];
  if (!start || !touch) return;
  const dx = touch.clientX - start.x;
  const dy = touch.clientY - start.y;
  // Mostly sideways and far enough: left shows the next item, right the previous one.
  if (Math.abs(dx) <= SWIPE_MIN_PX || Math.abs(dx) < Math.abs(dy)) return;
  // A push may have replaced the ticker during the swipe.
  const bar = start.bar.isConnected ? start.bar : document.querySelector(SWIPE_SELECTOR);
  const url = bar?.getAttribute(dx < 0 ? 'data-swipe-next-url' : 'data-swipe-prev-url');
  if (url) htmx.ajax('POST', url, { source: bar, swap: 'none' });
}, { passive: true });

document.addEventListener('touchcancel', () => { swipeStart = null; }, { passive: true });

// --- The tab menu: opens from its ▾ button or a right-click on the tab ---
function closeTabMenus(except) {
  for (const menu of document.querySelectorAll('.stock-tab__menu[open]')) if (menu !== except) menu.open = false;
}

document.addEventListener('contextmenu', (evt) => {
  const menu = tabOf(evt.target)?.querySelector('.stock-tab__menu');
  if (!menu) return;
  evt.preventDefault();
  closeTabMenus(menu);
  menu.open = true;
  menu.querySelector('[role=menuitem]:not([disabled])')?.focus();
});

// A chosen item, a click elsewhere or Escape closes the menu (htmx has sent the item's
// request by the time the click reaches the document).
document.addEventListener('click', (evt) => {
  const target = evt.target instanceof Element ? evt.target : null;
  const item = target?.closest('.stock-tab__menu [role=menuitem]');
  if (item) {
    item.closest('details').open = false;
    return;
  }
  closeTabMenus(target?.closest('.stock-tab__menu') ?? null);
});

document.addEventListener('keydown', (evt) => {
  if (evt.key === 'Escape') closeTabMenus(null);
});

// --- Keyboard: the arrow keys move between tabs, Home and End to the ends; Enter opens ---
document.addEventListener('keydown', (evt) => {
  const button = evt.target instanceof Element ? evt.target.closest('.stock-tab__symbol') : null;
  if (!button) return;
  const buttons = [...document.querySelectorAll('[data-testid=stock-tab] .stock-tab__symbol')];
  const i = buttons.indexOf(button);
  const next = {
    ArrowRight: buttons[(i + 1) % buttons.length],
    ArrowLeft: buttons[(i - 1 + buttons.length) % buttons.length],
    Home: buttons[0],
    End: buttons[buttons.length - 1],
  }[evt.key];
  if (!next) return;
  evt.preventDefault();
  next.focus();
});
