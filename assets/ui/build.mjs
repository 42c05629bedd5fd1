// Bundles the page scripts into one file the executable embeds.
//
//   node assets/ui/build.mjs <outdir>      writes <outdir>/zorvane.js
//
// Run `npm ci` in this folder first. Modules resolve from this folder's
// node_modules whatever the current directory is; a relative <outdir> is taken
// from the current directory, as a command-line path would be.

import { build } from 'esbuild';
import { mkdir, stat } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const outdirArg = process.argv[2];
if (!outdirArg) {
  console.error('usage: node build.mjs <outdir>');
  process.exit(2);
}
const outdir = path.resolve(process.cwd(), outdirArg);
const outfile = path.join(outdir, 'zorvane.js');

await mkdir(outdir, { recursive: true });

try {
  await build({
    absWorkingDir: here,
    entryPoints: [path.join(here, 'src', 'main.js')],
    outfile,
    bundle: true,
    format: 'iife',
    platform: 'browser',
    target: 'es2020',
    minify: true,
    sourcemap: false,
    // ECharts guards its development checks with this.
    define: { 'process.env.NODE_ENV': '"production"' },
    // Keep the libraries' licence notices, gathered at the end of the file.
    legalComments: 'eof',
    logLevel: 'warning',
  });
} catch {
  // esbuild has already printed what went wrong.
  process.exit(1);
}

const { size } = await stat(outfile);
console.log(`zorvane.js: ${(size / 1024).toFixed(1)} KiB (${size} bytes) -> ${path.relative(process.cwd(), outfile) || outfile}`);
