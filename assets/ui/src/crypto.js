// The crypto page inside the page: the pair search combobox. The core renders every pair in
// the list (and pushes it again as prices change); this script filters it as the user types,
// moves the highlight with the keys and posts the chosen pair.
//
//   <div data-crypto-search> <input role="combobox"> <div data-choose-url="/…"> <li data-symbol …>
//
//   closed: Down or Enter opens        open: Down / Up move, Enter chooses, Escape closes
//   empty query: the first 20 pairs    else pairs whose symbol, base or name holds it (50 at most)

import htmx from './htmx-setup.js';

const state = { query: '', open: false, active: 0 };

function box() {
  return document.querySelector('[data-crypto-search]');
}

function input() {
  return box()?.querySelector('input[role=combobox]') ?? null;
}

function rows() {
  return [...(box()?.querySelectorAll('#crypto-search-options [data-symbol]') ?? [])];
}

function matches(row, q) {
  if (!q) return true;
  return (row.dataset.symbol ?? '').includes(q) || (row.dataset.base ?? '').includes(q)
    || (row.dataset.name ?? '').includes(q);
}

/** The rows the query shows, in list order. */
function shown() {
  const limit = state.query ? 50 : 20;
  return rows().filter((r) => matches(r, state.query)).slice(0, limit);
}

function apply() {
  const root = box();
  if (!root) return;
  // The field is the truth: a push may have replaced the box around it.
  state.query = (input()?.value ?? '').toUpperCase().trim();
  root.classList.toggle('crypto-search--open', state.open);
  const field = input();
  field?.setAttribute('aria-expanded', state.open ? 'true' : 'false');
  const visible = new Set(shown());
  const list = [...visible];
  if (state.active >= list.length) state.active = Math.max(0, list.length - 1);
  for (const r of rows()) {
    r.hidden = !visible.has(r);
    const on = list[state.active] === r;
    r.setAttribute('aria-selected', on ? 'true' : 'false');
    r.classList.toggle('crypto-search__row--active', on);
  }
  const empty = root.querySelector('[data-empty-text]');
  if (empty) empty.hidden = list.length > 0 || rows().length === 0;
  const current = list[state.active];
  if (current && field) field.setAttribute('aria-activedescendant', current.id);
  else field?.removeAttribute('aria-activedescendant');
  if (state.open) current?.scrollIntoView({ block: 'nearest' });
  // Our own changes are not a push to answer.
  observer.takeRecords();
}

function setOpen(open) {
  state.open = open;
  apply();
}

function choose(row) {
  const url = box()?.querySelector('[data-choose-url]')?.getAttribute('data-choose-url');
  if (!row || !url) return;
  htmx.ajax('POST', url, { swap: 'none', values: { symbol: row.dataset.symbol } });
  // Choosing clears the field and closes the list.
  const field = input();
  if (field) field.value = '';
  state.query = '';
  state.active = 0;
  setOpen(false);
}

document.addEventListener('input', (evt) => {
  const field = evt.target;
  if (!(field instanceof HTMLInputElement) || !field.closest('[data-crypto-search]')) return;
  const { selectionStart, selectionEnd } = field;
  const upper = field.value.toUpperCase();
  if (upper !== field.value) {
    field.value = upper;
    field.setSelectionRange(selectionStart, selectionEnd);
  }
  state.query = upper.trim();
  state.active = 0; // the highlight returns to the first row
  setOpen(true);
});

document.addEventListener('focusin', (evt) => {
  if (evt.target instanceof HTMLInputElement && evt.target.closest('[data-crypto-search]')) setOpen(true);
});

document.addEventListener('keydown', (evt) => {
  const field = evt.target;
  if (!(field instanceof HTMLInputElement) || !field.closest('[data-crypto-search]')) return;
  if (!state.open) {
    if (evt.key === 'ArrowDown' || evt.key === 'Enter') {
      evt.preventDefault();
      setOpen(true);
    }
    return;
  }
  const count = shown().length;
  if (evt.key === 'ArrowDown') {
    evt.preventDefault();
    state.active = count ? Math.min(state.active + 1, count - 1) : 0;
    apply();
  } else if (evt.key === 'ArrowUp') {
    evt.preventDefault();
    state.active = Math.max(state.active - 1, 0);
    apply();
  } else if (evt.key === 'Enter') {
    evt.preventDefault();
    choose(shown()[state.active]);
  } else if (evt.key === 'Escape') {
    evt.preventDefault();
    setOpen(false);
    field.blur();
  }
});

document.addEventListener('mousedown', (evt) => {
  const target = evt.target instanceof Element ? evt.target : null;
  const root = box();
  if (!root || !state.open) return;
  const row = target?.closest('#crypto-search-options [data-symbol]');
  if (row) {
    evt.preventDefault(); // the field keeps the focus until the choice is made
    choose(row);
    return;
  }
  if (!root.contains(target)) setOpen(false); // a click outside closes the list
});

// The list is pushed again as prices change: filter and highlight again after each push. A
// push may only morph the rows' attributes (their hidden flag and highlight back to the
// core's), so those are watched too; what apply() itself changes is not.
let queued = false;
const observer = new MutationObserver((records) => {
  if (queued || !box()) return;
  // Inside the box, or the box itself (or a panel around it) swapped in anew.
  const root = box();
  const touched = (r) => (r.target instanceof Element && r.target.closest('[data-crypto-search]'))
    || [...r.addedNodes].some((n) => n instanceof Element && n.contains(root));
  if (!records.some(touched)) return;
  queued = true;
  queueMicrotask(() => {
    queued = false;
    apply();
  });
});
observer.observe(document.documentElement, {
  childList: true, subtree: true, attributes: true, attributeFilter: ['hidden', 'aria-selected'],
});

document.addEventListener('htmx:load', () => apply());
