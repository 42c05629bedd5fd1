// The application frame inside the page: the ticker search's keys, the keyboard
// shortcuts, the scroll reset on every page change, the mobile drawer, the
// user menu and the sign-in card's tabs. Everything else (state, guards,
// navigation) happens in the core.
//
//   Ctrl/Cmd+K   focus the ticker search and select its text
//   Ctrl/Cmd+R   scroll the main area to the top (never reloads)

import htmx from './htmx-setup.js';

const SEARCH_ID = 'ticker-search';

function mainArea() {
  return document.getElementById('main');
}

// --- Keyboard shortcuts: one window-level handler while the layout is shown ---
addEventListener('keydown', (evt) => {
  if (!(evt.ctrlKey || evt.metaKey) || evt.altKey || evt.shiftKey) return;
  const key = evt.key.toLowerCase();
  const search = document.getElementById(SEARCH_ID);
  if (!search) return; // no layout on this page
  if (key === 'k') {
    evt.preventDefault();
    search.focus();
    search.select();
  } else if (key === 'r') {
    evt.preventDefault();
    scrollMainToTop();
  }
});

// Smoothly to the top. A live panel that changes height on the way (a pushed price, a
// chart) can stop a smooth scroll short, so for a moment a stalled scroll is set going again,
// unless the user scrolls or types in the meantime.
function scrollMainToTop() {
  const main = mainArea();
  if (!main) return;
  main.scrollTo({ top: 0, behavior: 'smooth' });
  const until = performance.now() + 2000;
  let last = main.scrollTop;
  let still = 0;
  let taken = false;
  const take = () => {
    taken = true;
  };
  for (const type of ['wheel', 'touchstart', 'pointerdown']) main.addEventListener(type, take, { once: true, passive: true });
  setTimeout(() => addEventListener('keydown', take, { once: true }), 0);
  const watch = () => {
    if (taken || main.scrollTop <= 0 || performance.now() > until || !main.isConnected) return;
    still = main.scrollTop === last ? still + 1 : 0;
    last = main.scrollTop;
    if (still >= 3) {
      still = 0;
      main.scrollTo({ top: 0, behavior: 'smooth' });
    }
    requestAnimationFrame(watch);
  };
  requestAnimationFrame(watch);
}

// --- Ticker search: upper case as typed, Escape restores, Enter leaves the field ---
document.addEventListener('input', (evt) => {
  const field = evt.target;
  if (!(field instanceof HTMLInputElement) || field.id !== SEARCH_ID) return;
  const { selectionStart, selectionEnd } = field;
  const upper = field.value.toUpperCase();
  if (upper !== field.value) {
    field.value = upper;
    field.setSelectionRange(selectionStart, selectionEnd);
  }
});

document.addEventListener('keydown', (evt) => {
  const field = evt.target;
  if (!(field instanceof HTMLInputElement) || field.id !== SEARCH_ID) return;
  if (evt.key === 'Escape') {
    field.value = field.dataset.ticker || '';
    field.blur();
  } else if (evt.key === 'Enter') {
    // The form submits; the field lets go of the focus.
    setTimeout(() => field.blur(), 0);
  }
});

// --- Scroll reset: every page change starts at the top of the main area ---
if ('scrollRestoration' in history) history.scrollRestoration = 'manual';
let lastPath = location.pathname;
document.addEventListener('htmx:afterSettle', () => {
  if (location.pathname === lastPath) return;
  lastPath = location.pathname;
  mainArea()?.scrollTo({ top: 0, behavior: 'instant' });
});

// --- Mobile drawer and user menu ---
function setDrawer(open) {
  document.body.classList.toggle('drawer-open', open);
}

document.addEventListener('click', (evt) => {
  const target = evt.target instanceof Element ? evt.target : null;
  if (!target) return;
  if (target.closest('[data-drawer-open]')) {
    setDrawer(true);
    return;
  }
  if (target.closest('[data-drawer-close]') || target.closest('.drawer a')) setDrawer(false);
  // A click outside an open user menu closes it; choosing an entry too.
  for (const menu of document.querySelectorAll('details.user-menu[open]')) {
    if (!menu.contains(target) || target.closest('.user-menu__item')) menu.removeAttribute('open');
  }
});

document.addEventListener('keydown', (evt) => {
  if (evt.key !== 'Escape') return;
  setDrawer(false);
  for (const menu of document.querySelectorAll('details.user-menu[open]')) menu.removeAttribute('open');
});

// A page swap brings a fresh layout: the drawer starts closed.
document.addEventListener('htmx:beforeSwap', () => setDrawer(false));

// --- Sign-in card tabs: one e-mail and one password field shared by the three tabs ---
document.addEventListener('click', (evt) => {
  const tab = evt.target instanceof Element ? evt.target.closest('[data-auth-tab]') : null;
  if (!tab) return;
  const form = tab.closest('form');
  if (!form) return;
  const name = tab.dataset.authTab;
  form.dataset.tab = name;
  const hidden = form.querySelector('input[name="tab"]');
  if (hidden) hidden.value = name;
  for (const other of form.querySelectorAll('[data-auth-tab]')) {
    other.setAttribute('aria-selected', other === tab ? 'true' : 'false');
  }
  const password = form.querySelector('input[name="password"]');
  if (password) {
    const placeholder = password.dataset[name === 'signup' ? 'placeholderSignup' : 'placeholderSignin'];
    if (placeholder) password.placeholder = placeholder;
    password.autocomplete = name === 'signup' ? 'new-password' : 'current-password';
  }
});

export default htmx;
