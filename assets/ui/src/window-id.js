// The window id: which browser tab (or web view) a request comes from.
//
// The core keeps per-window state (what a web app would put in session
// storage) under this id. The first page a tab loads carries a fresh id in
// #root's data-window; the tab keeps it in its own session storage and sends it
// with every htmx request. As the tab leaves its page it puts the id in a
// cookie that lives ten seconds, so the full page load that follows a reload
// or a plain navigation is recognised as the same window.

const STORAGE_KEY = 'zv-window-id';
const HEADER = 'X-Zorvane-Window';
// The request token of the document: the core acts on a request that changes something only
// when it carries this token, which pages of other sites cannot know.
const TOKEN_HEADER = 'X-Zorvane-Token';
const TOKEN_FIELD = '_token';
const COOKIE = 'zv_window';
const COOKIE_MAX_AGE_SECONDS = 10;

function readStored() {
  try {
    return sessionStorage.getItem(STORAGE_KEY);
  } catch {
    return null; // Storage disabled: fall back to the page's own id.
  }
}

function root() {
  return document.getElementById('root');
}

/** The id of this window, or '' before the core has given one. */
export function windowId() {
  let id = readStored();
  if (!id) {
    id = root()?.dataset.window || '';
    if (id) {
      try {
        sessionStorage.setItem(STORAGE_KEY, id);
      } catch {
        // Not fatal: the id is then read from the page each time.
      }
    }
  }
  return id;
}

/** The request token of the page the core served last ('' before there is one). */
export function requestToken() {
  return root()?.dataset.token || '';
}

/** Headers for our own requests to the core: the window and the request token. */
export function ownHeaders() {
  const headers = {};
  const id = windowId();
  if (id) headers[HEADER] = id;
  const token = requestToken();
  if (token) headers[TOKEN_HEADER] = token;
  return headers;
}

/** The id of the view the page currently shows (changes with boosted navigation). */
export function viewId() {
  return root()?.dataset.view || '';
}

windowId();

document.addEventListener('htmx:configRequest', (evt) => {
  Object.assign(evt.detail.headers, ownHeaders());
});

// The request of a reload or a link followed without htmx leaves before
// `pagehide` fires (the old page is hidden only once the new one arrives), so
// the cookie is set on `beforeunload`, which comes first; `pagehide` covers the
// ways out that skip it.
function leaveIdForNextLoad() {
  const id = windowId();
  if (!id) return;
  document.cookie =
    `${COOKIE}=${encodeURIComponent(id)}; path=/; max-age=${COOKIE_MAX_AGE_SECONDS}; SameSite=Strict`;
}
addEventListener('beforeunload', leaveIdForNextLoad);
addEventListener('pagehide', leaveIdForNextLoad);

export { HEADER as WINDOW_HEADER, TOKEN_FIELD };
