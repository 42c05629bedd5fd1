// The options page inside the page: the Add Ticker dialog takes focus when it opens and
// closes on Escape, and the chain's range slider shows its value while it is dragged (the
// core hears the value when it is let go).
//
//   <input data-options-autofocus>        focused when it appears
//   <button data-options-escape>          clicked when Escape is pressed
//   <input type="range" data-options-range-label="id">   writes "±N%" into #id while moving
//
// Panels are replaced on every push, so the listeners sit on the document.

function focusNew(root) {
  const el = root.matches?.('[data-options-autofocus]') ? root : root.querySelector?.('[data-options-autofocus]');
  if (el && document.activeElement !== el) el.focus();
}

new MutationObserver((records) => {
  for (const record of records) {
    for (const node of record.addedNodes) {
      if (node.nodeType === Node.ELEMENT_NODE) focusNew(node);
    }
  }
}).observe(document.documentElement, { childList: true, subtree: true });

document.addEventListener('keydown', (evt) => {
  if (evt.key !== 'Escape') return;
  const close = document.querySelector('[data-options-escape]');
  if (close) close.click();
});

document.addEventListener('input', (evt) => {
  const input = evt.target;
  if (!(input instanceof HTMLInputElement)) return;
  const labelId = input.getAttribute('data-options-range-label');
  const label = labelId && document.getElementById(labelId);
  if (label) label.textContent = `±${input.value}%`;
});
