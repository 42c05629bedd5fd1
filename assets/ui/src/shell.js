// Inside the desktop window.
//
// The core marks the root with data-shell="1" when the page is shown by the
// desktop window (the desktop-shell test). There, links that leave the program
// go to the system's browser through the core's shell-open, and the document
// does not bounce when scrolled past its ends. In a plain browser nothing here
// runs: links open the way the browser opens them.

import { ownHeaders } from './window-id.js';

const OPEN_PATH = '/_shell/open';

/** True when the page is shown by the desktop window. */
export function inShell() {
  return document.getElementById('root')?.dataset.shell === '1';
}

/**
 * Opens an address outside the program: through the shell inside the window,
 * falling back to a new browser window when the shell refuses it.
 */
export async function openExternal(url) {
  if (inShell()) {
    try {
      const response = await fetch(OPEN_PATH, {
        method: 'POST',
        body: new URLSearchParams({ url }),
        headers: ownHeaders(),
        credentials: 'same-origin',
      });
      if (response.ok) return;
      throw new Error(await response.text());
    } catch (error) {
      console.warn('Shell open failed, falling back to window.open', error);
    }
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

function onClick(evt) {
  const link = evt.target instanceof Element ? evt.target.closest('a') : null;
  if (!link) return;
  const href = link.getAttribute('href') || '';
  if (!href || href.startsWith('/') || href.startsWith('#') || href.startsWith(location.origin)) return;
  if (!/^https?:\/\//.test(href) && link.target !== '_blank') return;
  evt.preventDefault();
  evt.stopPropagation();
  openExternal(href);
}

if (inShell()) {
  document.addEventListener('click', onClick, { capture: true });
  document.documentElement.style.overscrollBehavior = 'none';
  document.body.style.overscrollBehavior = 'none';
}
