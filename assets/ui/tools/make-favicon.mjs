// Draws assets/logo.svg at 16 and 32 pixels and writes assets/favicon.ico.
//
//   node assets/ui/tools/make-favicon.mjs
//
// Debian's Chromium does the rasterising (CHROMIUM overrides its path); the
// icon entries are classic 32-bit BMPs with an AND mask, readable everywhere.

import { readFile, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const assets = path.resolve(here, '..', '..');
const require = createRequire(path.join(here, '..', 'package.json'));
const { chromium } = require('playwright-core');

const SIZES = [16, 32];

async function rasterise(svgText) {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage();
    const dataUrl = 'data:image/svg+xml;base64,' + Buffer.from(svgText).toString('base64');
    return await page.evaluate(async ({ dataUrl, sizes }) => {
      const img = new Image();
      img.src = dataUrl;
      await img.decode();
      return sizes.map((size) => {
        const canvas = document.createElement('canvas');
        canvas.width = canvas.height = size;
        const ctx = canvas.getContext('2d');
        ctx.imageSmoothingQuality = 'high';
        ctx.drawImage(img, 0, 0, size, size);
        return Array.from(ctx.getImageData(0, 0, size, size).data);
      });
    }, { dataUrl, sizes: SIZES });
  } finally {
    await browser.close();
  }
}

// One icon entry: BITMAPINFOHEADER, bottom-up BGRA rows, then the 1-bit AND
// mask (rows padded to 4 bytes). The header's height counts both halves.
function bmpEntry(rgba, size) {
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  const pixels = Buffer.alloc(size * size * 4);
  const maskStride = Math.ceil(size / 32) * 4;
  const mask = Buffer.alloc(maskStride * size);
  for (let y = 0; y < size; y++) {
    const row = size - 1 - y;
    for (let x = 0; x < size; x++) {
      const src = (y * size + x) * 4;
      const dst = (row * size + x) * 4;
      pixels[dst] = rgba[src + 2];
      pixels[dst + 1] = rgba[src + 1];
      pixels[dst + 2] = rgba[src];
      pixels[dst + 3] = rgba[src + 3];
      if (rgba[src + 3] === 0) mask[row * maskStride + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return Buffer.concat([header, pixels, mask]);
}

const svg = await readFile(path.join(assets, 'logo.svg'), 'utf8');
const images = await rasterise(svg);
const entries = images.map((rgba, i) => bmpEntry(rgba, SIZES[i]));

const dir = Buffer.alloc(6 + 16 * entries.length);
dir.writeUInt16LE(0, 0);
dir.writeUInt16LE(1, 2);
dir.writeUInt16LE(entries.length, 4);
let offset = dir.length;
entries.forEach((entry, i) => {
  const at = 6 + 16 * i;
  dir.writeUInt8(SIZES[i], at);
  dir.writeUInt8(SIZES[i], at + 1);
  dir.writeUInt16LE(1, at + 4);
  dir.writeUInt16LE(32, at + 6);
  dir.writeUInt32LE(entry.length, at + 8);
  dir.writeUInt32LE(offset, at + 12);
  offset += entry.length;
});

const out = path.join(assets, 'favicon.ico');
await writeFile(out, Buffer.concat([dir, ...entries]));
console.log(`favicon.ico: ${offset} bytes`);
