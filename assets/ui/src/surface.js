// The volatility surface's loader. The 3-D plotting code is a bundle of its own
// (lazy/surface3d.js, served as /assets/zorvane-surface3d.js); this fetches it the
// first time a page shows an element with a data-surface3d attribute and hands it
// every such element. Until it arrives the element shows the core's placeholder.
//
//   <div class="surface3d" data-surface3d='{"tenors":[…],"strikes":[…],"iv":[[…]],"atm":312}'>Loading 3-D plot...</div>

const BUNDLE = '/assets/zorvane-surface3d.js';

let loading = null;
const live = new Set();

/** The 3-D bundle's interface, fetched once; a failed fetch is tried again on the next pass. */
function load() {
  if (window.zorvaneSurface3d) return Promise.resolve(window.zorvaneSurface3d);
  if (!loading) {
    loading = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = BUNDLE;
      script.async = true;
      script.addEventListener('load', () => (window.zorvaneSurface3d
        ? resolve(window.zorvaneSurface3d)
        : reject(new Error('the 3-D bundle did not register'))));
      script.addEventListener('error', () => {
        script.remove();
        reject(new Error('the 3-D bundle could not be fetched'));
      });
      document.head.appendChild(script);
    }).catch((err) => {
      loading = null;
      throw err;
    });
  }
  return loading;
}

export function isSurfaceElement(node) {
  return node.nodeType === Node.ELEMENT_NODE && node.hasAttribute('data-surface3d');
}

function pass() {
  for (const el of live) {
    if (!el.isConnected) {
      window.zorvaneSurface3d?.dispose(el);
      live.delete(el);
    }
  }
  const elements = Array.from(document.querySelectorAll('[data-surface3d]'));
  if (!elements.length) return;
  load().then((plot) => {
    for (const el of elements) {
      if (!el.isConnected) continue;
      try {
        plot.draw(el);
        live.add(el);
      } catch (err) {
        console.error('[Surface3D] could not draw the surface:', err);
        el.setAttribute('data-surface3d-failed', '1');
        el.textContent = '3-D plot unavailable in this window';
      }
    }
  }).catch((err) => {
    console.error('[Surface3D]', err.message);
    for (const el of elements) el.textContent = '3-D plot could not be loaded';
  });
}

/**
 * Called by the morph for an old node that holds a surface. Returns false when the
 * morph must leave its children (the plot's canvas) alone.
 */
export function surfaceWillMorph(oldEl, newNode) {
  if (!isSurfaceElement(newNode)) {
    window.zorvaneSurface3d?.dispose(oldEl);
    live.delete(oldEl);
    return true;
  }
  for (const { name, value } of Array.from(newNode.attributes)) {
    if (oldEl.getAttribute(name) !== value) oldEl.setAttribute(name, value);
  }
  queueMicrotask(pass);
  return false;
}

let queued = false;
function schedule() {
  if (queued) return;
  queued = true;
  queueMicrotask(() => {
    queued = false;
    pass();
  });
}

document.addEventListener('htmx:load', schedule);
new MutationObserver(schedule).observe(document.documentElement, { childList: true, subtree: true });
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', schedule, { once: true });
} else {
  schedule();
}
