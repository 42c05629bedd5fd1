// Activity, visibility and network reports.
//
// The core decides when the user is idle and when a page is in the background,
// so the page tells it: a ping on user input, at most one per second, a report
// whenever the page is hidden or shown again, and one when the network comes
// back (the core then fetches its stale data again).

import { windowId, viewId, ownHeaders, requestToken, TOKEN_FIELD } from './window-id.js';

const PING_INTERVAL_MS = 1000;
const INPUT_EVENTS = ['pointerdown', 'pointermove', 'keydown', 'wheel', 'touchstart', 'scroll'];

/** Sends a small form post that may outlive the page (unload, hide). */
function post(path, fields) {
  // A beacon cannot carry headers, so the token rides in the form.
  const body = new URLSearchParams({ ...fields, [TOKEN_FIELD]: requestToken() });
  if (navigator.sendBeacon && navigator.sendBeacon(path, body)) return;
  fetch(path, { method: 'POST', body, headers: ownHeaders(), keepalive: true, credentials: 'same-origin' })
    .catch(() => {}); // A lost report is replaced by the next one.
}

let lastPingAt = -Infinity;
let trailingPing = null;

function ping() {
  lastPingAt = performance.now();
  post('/_activity', { window: windowId(), view: viewId() });
}

// Leading edge: report at once. Input during the following second is reported
// once when that second ends, so the core's idea of "last active" lags by at most
// a second while no more than one ping a second is sent.
function onInput() {
  const sinceLast = performance.now() - lastPingAt;
  if (sinceLast >= PING_INTERVAL_MS) {
    ping();
  } else if (trailingPing === null) {
    trailingPing = setTimeout(() => {
      trailingPing = null;
      ping();
    }, PING_INTERVAL_MS - sinceLast);
  }
}

for (const type of INPUT_EVENTS) {
  document.addEventListener(type, onInput, { capture: true, passive: true });
}

function reportVisibility() {
  post('/_visibility', {
    window: windowId(),
    view: viewId(),
    state: document.visibilityState === 'hidden' ? 'hidden' : 'visible',
  });
}

document.addEventListener('visibilitychange', reportVisibility);
// A freshly loaded page says where it stands at once: another window may have been hidden
// (or closed) before this one opened.
reportVisibility();

// The browser says the network is back (after being offline): data fetched meanwhile failed.
addEventListener('online', () => post('/_online', { window: windowId(), view: viewId() }));
