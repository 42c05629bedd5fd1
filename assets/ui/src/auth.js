// Sessions that arrive in the page address: a one-time sign-in link, a Google
// sign-in in this browser and a password-reset link all come back with the
// session (or the failure) in the address fragment, which never reaches the
// core by itself. The fragment is handed to the core once and wiped from the
// address bar; the reset page is told when there is none.

import { viewId, ownHeaders } from './window-id.js';

const SESSION_FIELDS = /(^|&)(access_token|error_description)=/;

// Each view is told once.
let reportedFor = '';

function report(fragment) {
  const view = viewId();
  if (!view || view === reportedFor) return;
  reportedFor = view;
  const headers = ownHeaders();
  fetch(`/_view/${encodeURIComponent(view)}/action/session-fragment`, {
    method: 'POST',
    body: new URLSearchParams({ fragment }),
    headers,
    credentials: 'same-origin',
  }).catch(() => {}); // The page stays as it is; the user can try again.
}

function checkAddress() {
  const fragment = location.hash.slice(1);
  if (SESSION_FIELDS.test(fragment)) {
    // Tokens do not stay in the address bar or the history.
    history.replaceState(history.state, '', location.pathname + location.search);
    report(fragment);
    return;
  }
  if (document.querySelector('[data-reset-check]')) report('');
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', checkAddress, { once: true });
} else {
  checkAddress();
}
// A reset page reached without a full load (a link inside the program) asks too.
document.addEventListener('htmx:afterSettle', () => {
  if (document.querySelector('[data-reset-check]')) report('');
});
