// Sign-ins that come back in the page address. A one-time sign-in link, a
// password-reset link and a Google sign-in in this browser return with
// "?flow=...&code=..." in the query, which the core reads when it serves the
// page; this script only takes the one-time code out of the address bar and the
// history. A fragment (a failure the backend reports there, or tokens someone
// put there) never reaches the core by itself: it is handed over once and wiped
// from the address bar; the core takes no tokens from it. The reset page is told
// when there is none. The Google button shows its spinner while the provider's
// page loads.

import { viewId, ownHeaders } from './window-id.js';

const FRAGMENT_FIELDS = /(^|&)(access_token|refresh_token|error|error_code|error_description)=/;
const RETURN_FIELDS = ['flow', 'code'];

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
    keepalive: true, // the page may be moving on (a guard sending it to sign in) as it reports
  }).catch(() => {}); // The page stays as it is; the user can try again.
}

// The one-time code served its purpose when the page was served: it does not stay in the
// address bar or the history.
function wipeReturnFields() {
  const url = new URL(location.href);
  if (!RETURN_FIELDS.some((f) => url.searchParams.has(f))) return;
  for (const f of RETURN_FIELDS) url.searchParams.delete(f);
  history.replaceState(history.state, '', url.pathname + url.search + url.hash);
}

function checkAddress() {
  const fragment = location.hash.slice(1);
  if (FRAGMENT_FIELDS.test(fragment)) {
    history.replaceState(history.state, '', location.pathname + location.search);
    report(fragment);
  } else if (document.querySelector('[data-reset-check]')) {
    report('');
  }
  wipeReturnFields();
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

// "Sign in with Google" in a browser is a plain link to the provider: while its page
// loads, the button shows the spinner and takes no second click.
document.addEventListener('click', (evt) => {
  const link = evt.target instanceof Element ? evt.target.closest('a[data-google-link]') : null;
  if (!link) return;
  if (link.getAttribute('aria-busy') === 'true') {
    evt.preventDefault();
    return;
  }
  link.setAttribute('aria-busy', 'true');
  const spinner = document.createElement('span');
  spinner.className = 'spinner';
  spinner.setAttribute('aria-hidden', 'true');
  link.querySelector('.auth-google__mark')?.replaceWith(spinner);
});
