// htmx configuration and the server-sent-events extension.
//
// The body carries hx-boost, so links and forms swap the page without a full
// reload, and hx-ext="sse,morph" so panels can be replaced from the view's
// event stream. Nothing here is exposed on `window`.

import htmx from 'htmx.org';
import 'htmx-ext-sse';

// Pages carry no inline script and the core's content security policy forbids
// eval, so keep htmx from ever trying (hx-on, js: values, script tags in swaps).
htmx.config.allowEval = false;
htmx.config.allowScriptTags = false;

// htmx would otherwise inject a <style> element for request indicators, which
// the style policy refuses; the same rules live in zorvane.css.
htmx.config.includeIndicatorStyles = false;

// Every view lives in the core, so a snapshot of old markup is never worth
// restoring: going back always asks the core for a fresh page.
htmx.config.historyCacheSize = 0;
htmx.config.refreshOnHistoryMiss = true;

// A navigation that lands on an error page (404, 500) should still show the page
// the core rendered for it. htmx refuses to swap 4xx/5xx answers by default;
// allow it for page navigations (boosted links and our own navigate requests,
// both of which target the body) when the answer is HTML.
document.addEventListener('htmx:beforeSwap', (evt) => {
  const detail = evt.detail;
  if (detail.shouldSwap || !detail.xhr) return;
  const isPageNavigation =
    detail.boosted || (detail.target === document.body && detail.requestConfig?.verb === 'get');
  const type = detail.xhr.getResponseHeader('Content-Type') || '';
  if (isPageNavigation && detail.xhr.status >= 400 && type.startsWith('text/html')) {
    detail.shouldSwap = true;
    detail.isError = false;
  }
});

export default htmx;
