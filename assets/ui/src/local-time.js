// Times in the reader's own zone.
//
// The core does not know the browser's time zone, so it writes times in UTC and marks them;
// this turns them into local time wherever they appear, including in panels pushed later.
//
//   <time datetime="2026-03-10T15:04:05.000Z" data-local-time="time">15:04:05 UTC</time>
//       text becomes the local time of day ("16:04:05")
//   <span data-local-title="Published: " data-time="2026-03-10T15:04:05Z">…</span>
//       title becomes "Published: " and the local date and time

const FORMATS = {
  time: { hour: '2-digit', minute: '2-digit', second: '2-digit' },
  datetime: { dateStyle: 'medium', timeStyle: 'short' },
  date: { dateStyle: 'medium' },
  // US English: two-digit hour and minute; short month, day, hour and minute.
  'hm-us': { hour: '2-digit', minute: '2-digit' },
  'stamp-us': { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' },
};

const formatters = new Map();
function formatter(kind) {
  if (!formatters.has(kind)) {
    const locale = kind.endsWith('-us') ? 'en-US' : undefined;
    formatters.set(kind, new Intl.DateTimeFormat(locale, FORMATS[kind] ?? FORMATS.datetime));
  }
  return formatters.get(kind);
}

function readTime(text) {
  if (!text) return null;
  const t = new Date(text);
  return Number.isFinite(t.getTime()) ? t : null;
}

function localize(el) {
  if (el.hasAttribute('data-local-time')) {
    const t = readTime(el.getAttribute('datetime'));
    if (t) {
      const text = formatter(el.getAttribute('data-local-time')).format(t);
      if (el.textContent !== text) el.textContent = text;
    }
  }
  if (el.hasAttribute('data-local-title')) {
    const t = readTime(el.getAttribute('data-time'));
    if (t) {
      const title = el.getAttribute('data-local-title') + formatter('datetime').format(t);
      if (el.getAttribute('title') !== title) el.setAttribute('title', title);
    }
  }
}

const SELECTOR = '[data-local-time], [data-local-title]';

function localizeAll() {
  for (const el of document.querySelectorAll(SELECTOR)) localize(el);
}

// Observer callbacks run before the next paint, so a pushed panel never shows its UTC text.
// Our own writes change nothing on the second pass, so this does not loop.
new MutationObserver(localizeAll).observe(document.documentElement, {
  childList: true, subtree: true, characterData: true,
  attributes: true, attributeFilter: ['datetime', 'data-time', 'title'],
});
if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', localizeAll, { once: true });
} else {
  localizeAll();
}
