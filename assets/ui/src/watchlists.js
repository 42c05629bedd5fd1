// The watchlist page: a chosen symbol file is read here as text (the core never sees the
// file system) and posted to the view, and the chooser is reset so the same file can be
// chosen again; the add and create buttons follow their fields as the user types. The core
// reads, checks and normalises the file's symbols itself.
//
//   <input type="file" data-wl-import-url="/…">          a CSV or text file of symbols
//   <input data-wl-add-input> … <button data-wl-add-button>
//   <input data-wl-name> … <button data-wl-name-required>
//
// Panels are replaced on every push, so the listeners sit on the document.

import htmx from './htmx-setup.js';

document.addEventListener('change', (evt) => {
  const input = evt.target;
  if (!(input instanceof HTMLInputElement) || input.type !== 'file' || !input.hasAttribute('data-wl-import-url')) return;
  const file = input.files?.[0];
  input.value = '';
  if (!file) return;
  file.text().then((csv) => {
    htmx.ajax('POST', input.getAttribute('data-wl-import-url'), { source: input, swap: 'none', values: { csv } });
  });
});

document.addEventListener('input', (evt) => {
  const input = evt.target;
  if (!(input instanceof HTMLInputElement)) return;
  const form = input.closest('form');
  if (!form) return;
  if (input.hasAttribute('data-wl-add-input')) {
    const button = form.querySelector('[data-wl-add-button]');
    if (button) button.disabled = input.value.trim() === '';
  } else if (input.hasAttribute('data-wl-name')) {
    const button = form.querySelector('[data-wl-name-required]');
    if (button) button.disabled = input.value.trim() === '';
  }
});

// A list's menu closes once one of its items is chosen, and when the user clicks elsewhere.
document.addEventListener('click', (evt) => {
  const target = evt.target instanceof Element ? evt.target : null;
  for (const menu of document.querySelectorAll('details.wl-menu[open]')) {
    if (!target || !menu.contains(target) || target.closest('.wl-menu__items')) menu.open = false;
  }
});

// The add field empties once its symbol was added (the core counts additions in
// data-wl-added); the field the user is typing into is otherwise left alone by pushes.
const addedSeen = new WeakMap();
function emptyAfterAdd() {
  const input = document.querySelector('[data-wl-add-input]');
  if (!input) return;
  const added = input.getAttribute('data-wl-added') || '0';
  if (addedSeen.has(input) && addedSeen.get(input) !== added) {
    input.value = '';
    const button = input.closest('form')?.querySelector('[data-wl-add-button]');
    if (button) button.disabled = true;
  }
  addedSeen.set(input, added);
}
document.addEventListener('htmx:afterSettle', emptyAfterAdd);
document.addEventListener('htmx:sseMessage', () => queueMicrotask(emptyAfterAdd));
document.addEventListener('DOMContentLoaded', emptyAfterAdd);
emptyAfterAdd();
