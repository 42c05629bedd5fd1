// Numbers that count up to their value when they appear.
//
// The core writes 0 and marks the number's final text; the page shows it rising from 0 in 60
// steps, one every 25 ms, each step rounded to the nearest whole or down, and the final text
// at the end. A push that brings the same number again leaves its count alone (running or
// done); a different number counts up from 0 again. Counting costs the core nothing.
//
//   <span data-testid="dollar-score" data-count-up="45" data-count-round="down">0</span>
//
// A number is known by its data-testid (a push may bring a new element for the same number).

const STEPS = 60;
const STEP_MS = 25;

/** testid -> { target, el, timer, text } of each number counted on this page (text: shown now). */
const counts = new Map();

function show(el, text) {
  if (el.textContent !== text) el.textContent = text;
  return text;
}

function start(el, key, target) {
  const down = el.getAttribute('data-count-round') === 'down';
  const entry = { target, el, timer: 0, text: '' };
  counts.set(key, entry);
  if (!Number.isFinite(target) || target <= 0) {
    show(el, el.getAttribute('data-count-up'));
    return;
  }
  let step = 0;
  entry.text = show(el, '0');
  entry.timer = setInterval(() => {
    step += 1;
    const value = (step * target) / STEPS;
    // The element that shows the number now (a push may have brought a new one).
    const shown = entry.el;
    if (value >= target || !shown.isConnected) {
      clearInterval(entry.timer);
      entry.timer = 0;
      show(shown, shown.getAttribute('data-count-up'));
      return;
    }
    entry.text = show(shown, String(down ? Math.floor(value) : Math.round(value)));
  }, STEP_MS);
}

function scan() {
  for (const el of document.querySelectorAll('[data-count-up]')) {
    const key = el.getAttribute('data-testid') || '';
    const target = Number(el.getAttribute('data-count-up'));
    const entry = counts.get(key);
    // The same number again: its element, or a new one taking over a count still running.
    // (A new element of a finished count belongs to a page shown anew: it counts again.)
    if (entry && entry.target === target && (entry.el === el || entry.timer)) {
      entry.el = el;
      // A push brings the start (0) again: the count's own number stays, or the final text
      // once it has ended.
      show(el, entry.timer ? entry.text : el.getAttribute('data-count-up'));
      continue;
    }
    if (entry?.timer) clearInterval(entry.timer);
    start(el, key, target);
  }
}

// Observer callbacks run before the next paint, so a pushed number never shows its 0 again
// after its count. Our own writes of the text change nothing on the next pass: no loop.
new MutationObserver(scan).observe(document.documentElement, {
  childList: true, subtree: true, attributes: true, attributeFilter: ['data-count-up'],
});
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', scan, { once: true });
} else {
  scan();
}
