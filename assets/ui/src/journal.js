// The trade journal inside the page: files the user picks, drops or pastes are read here
// (the core never sees the file system) and posted to the view as form fields. The core
// checks every image again by its bytes; this only spares sending what cannot be kept.
//
//   <input type="file" data-journal-images-url="/…" data-journal-images-room="3">   chart images
//   <label data-journal-drop>                      drop and paste target of the editor
//   <input type="file" data-journal-import-url="/…">   a CSV file read as text
//
// Panels are replaced on every push, so the listeners sit on the document.

import htmx from './htmx-setup.js';

const maxImageBytes = 5 * 1024 * 1024;

function readAs(file, how) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result);
    reader.onerror = () => reject(reader.error);
    if (how === 'text') reader.readAsText(file);
    else reader.readAsDataURL(file);
  });
}

/** Sends the first `room` image files to the editor; other files are said, not sent. */
async function sendImages(input, files) {
  const url = input?.getAttribute('data-journal-images-url');
  if (!url) return;
  const room = Number(input.getAttribute('data-journal-images-room') || '0');
  const images = [];
  const refused = [];
  for (const file of files) {
    if (!file.type.startsWith('image/')) continue;  // other files are ignored
    if (images.length >= room) {
      refused.push(`${file.name}: at most 5 images per trade`);
      continue;
    }
    if (file.size > maxImageBytes) {
      refused.push(`${file.name} is larger than 5 MB`);
      continue;
    }
    try {
      images.push(await readAs(file, 'url'));
    } catch {
      refused.push(`${file.name} could not be read`);
    }
  }
  if (images.length === 0 && refused.length === 0) return;
  htmx.ajax('POST', url, { source: input, swap: 'none', values: { image: images, refused } });
}

document.addEventListener('change', (evt) => {
  const input = evt.target;
  if (!(input instanceof HTMLInputElement) || input.type !== 'file') return;
  if (input.hasAttribute('data-journal-images-url')) {
    const files = Array.from(input.files || []);
    input.value = '';
    sendImages(input, files);
  } else if (input.hasAttribute('data-journal-import-url')) {
    const file = input.files?.[0];
    input.value = '';
    if (!file) return;
    readAs(file, 'text').then((csv) => {
      htmx.ajax('POST', input.getAttribute('data-journal-import-url'), {
        source: input, swap: 'none', values: { csv, name: file.name },
      });
    });
  }
});

function dropZone(node) {
  return node instanceof Element ? node.closest('[data-journal-drop]') : null;
}

document.addEventListener('dragover', (evt) => {
  if (dropZone(evt.target)) evt.preventDefault();
});

document.addEventListener('drop', (evt) => {
  const zone = dropZone(evt.target);
  if (!zone) return;
  evt.preventDefault();
  sendImages(zone.querySelector('[data-journal-images-url]'), Array.from(evt.dataTransfer?.files || []));
});

document.addEventListener('paste', (evt) => {
  const input = document.querySelector('[data-journal-images-url]');
  if (!input) return;
  const files = Array.from(evt.clipboardData?.items || [])
    .filter((item) => item.kind === 'file' && item.type.startsWith('image/'))
    .map((item) => item.getAsFile())
    .filter(Boolean);
  if (files.length === 0) return;
  evt.preventDefault();
  sendImages(input, files);
});

// The coach's chat: when it opens or grows, the newest message is in view and, once opened,
// the question box has the focus.
let chatWasOpen = false;
function followChat() {
  const chat = document.querySelector('[data-testid=journal-coach-chat]');
  if (!chat) {
    chatWasOpen = false;
    return;
  }
  const log = chat.querySelector('.ai-chat__log');
  if (log) log.scrollTop = log.scrollHeight;
  if (!chatWasOpen) chat.querySelector('input[name=question]')?.focus();
  chatWasOpen = true;
}
document.addEventListener('htmx:afterSettle', followChat);
document.addEventListener('htmx:sseMessage', () => queueMicrotask(followChat));
