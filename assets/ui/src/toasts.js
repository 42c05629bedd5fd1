// Toasts pushed by the core.
//
// The core renders two hosts inside #root and swaps toasts into them from the
// view's stream: #toast-titled holds one toast at a time (each new one replaces
// the last), #toast-short stacks short notices. Here we only make them go away:
// after their data-toast-timeout (milliseconds; 0 keeps a toast until closed),
// or when their close button is pressed.

const DEFAULT_TIMEOUT_MS = 5000;
const MAX_SHORT_TOASTS = 5;
const LEAVE_MS = 150;

const armed = new WeakSet();
const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

function dismiss(toast) {
  if (!toast.isConnected || toast.classList.contains('toast--leaving')) return;
  if (reducedMotion.matches) {
    toast.remove();
    return;
  }
  toast.classList.add('toast--leaving');
  setTimeout(() => toast.remove(), LEAVE_MS);
}

function arm(toast) {
  if (armed.has(toast)) return;
  armed.add(toast);
  const raw = toast.getAttribute('data-toast-timeout');
  const timeout = raw === null || raw === '' ? DEFAULT_TIMEOUT_MS : Number(raw);
  if (Number.isFinite(timeout) && timeout > 0) setTimeout(() => dismiss(toast), timeout);
}

/** Drops the oldest short toasts beyond the limit, and all but the newest titled one. */
function trim() {
  for (const host of document.querySelectorAll('.toast-host--short')) {
    const toasts = host.querySelectorAll(':scope > .toast:not(.toast--leaving)');
    for (let i = 0; i < toasts.length - MAX_SHORT_TOASTS; i++) toasts[i].remove();
  }
  for (const host of document.querySelectorAll('.toast-host--titled')) {
    const toasts = host.querySelectorAll(':scope > .toast');
    for (let i = 0; i < toasts.length - 1; i++) toasts[i].remove();
  }
}

function armAll() {
  for (const toast of document.querySelectorAll('.toast-host .toast')) arm(toast);
  trim();
}

// New toasts can arrive through any swap, so watch the document itself.
new MutationObserver((records) => {
  for (const record of records) {
    if (record.addedNodes.length) {
      armAll();
      return;
    }
  }
}).observe(document.documentElement, { childList: true, subtree: true });

document.addEventListener('click', (evt) => {
  const button = evt.target instanceof Element ? evt.target.closest('.toast__close') : null;
  const toast = button?.closest('.toast');
  if (toast) dismiss(toast);
});

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', armAll, { once: true });
} else {
  armAll();
}
