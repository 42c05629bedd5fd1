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
