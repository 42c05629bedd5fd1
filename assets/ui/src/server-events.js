// Events the core sends on a view's stream that are not panel swaps.
//
//   zv-reload     the view is gone (the core restarted, or it expired): reload.
//   zv-navigate   data is a same-origin path: go there as a boosted link would.
//   zv-navigate-replace   the same, replacing the current history entry (after a sign-in
//                         that came back in the address, so its code is not kept).

import htmx from './htmx-setup.js';
import { markPush, markStreamOpen } from './load-marks.js';

/** Streams we have already attached to (an EventSource re-opens after a drop). */
const attached = new WeakSet();

/** True for "/path?query#hash"; false for anything that could leave the origin. */
function isLocalPath(data) {
  if (typeof data !== 'string' || !data.startsWith('/') || data.startsWith('//')) return false;
  // Browsers read a backslash as a slash and drop tabs and newlines, so
  // "/\host" or "/\n/host" would become "//host".
  if (/[\\\u0000-\u001f\u007f\s]/.test(data)) return false;
  try {
    return new URL(data, location.origin).origin === location.origin;
  } catch {
    return false;
  }
}

function navigate(path, { replace = false } = {}) {
  if (!isLocalPath(path)) return;
  const fallback = () => (replace ? location.replace(path) : location.assign(path));
  try {
    htmx.ajax('GET', path, {
      source: document.body,
      target: document.body,
      swap: 'innerHTML show:top',
      ...(replace ? { replace: 'true' } : { push: 'true' }),
    }).then(null, fallback);
  } catch {
    fallback();
  }
}

document.addEventListener('htmx:sseOpen', (evt) => {
  markStreamOpen();
  const source = evt.detail?.source;
  if (!source || attached.has(source)) return;
  attached.add(source);
  source.addEventListener('zv-reload', () => location.reload());
  source.addEventListener('zv-navigate', (message) => navigate(message.data));
  source.addEventListener('zv-navigate-replace', (message) => navigate(message.data, { replace: true }));
});

// Marks a push as it arrives, before it is swapped in.
document.addEventListener('htmx:sseBeforeMessage', markPush);
