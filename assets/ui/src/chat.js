// AI chat panels: Enter sends and Shift+Enter breaks the line; an empty question is not
// sent; the field empties once its question is on its way; the conversation keeps its
// newest message in view as the answer grows.

const INPUT = '[data-chat-input]';
const FORM = '[data-chat-form]';
const LOG = '[data-chat-log]';

document.addEventListener('keydown', (evt) => {
  const field = evt.target;
  if (!(field instanceof HTMLTextAreaElement) || !field.matches(INPUT)) return;
  if (evt.key !== 'Enter' || evt.shiftKey || evt.isComposing) return;
  evt.preventDefault();
  if (field.disabled || field.value.trim() === '') return;
  field.form?.requestSubmit();
});

// Capture phase: an empty question stops here, before htmx sends the form.
document.addEventListener(
  'submit',
  (evt) => {
    const form = evt.target;
    if (!(form instanceof HTMLFormElement) || !form.matches(FORM)) return;
    const field = form.querySelector(INPUT);
    if (!field || field.disabled || field.value.trim() === '') {
      evt.preventDefault();
      evt.stopImmediatePropagation();
      return;
    }
    // htmx reads the values while the event is dispatched; empty the field after it.
    setTimeout(() => {
      field.value = '';
    }, 0);
  },
  true,
);

function scrollChats(root) {
  const scope = root instanceof Element ? root : document;
  const logs = scope.matches?.(LOG) ? [scope] : scope.querySelectorAll(LOG);
  for (const log of logs) log.scrollTop = log.scrollHeight;
}

document.addEventListener('htmx:afterSwap', (evt) => {
  const target = evt.detail?.target || evt.target;
  if (target instanceof Element && (target.matches(LOG) || target.querySelector(LOG))) scrollChats(target);
});
