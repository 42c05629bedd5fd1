// Bundles the page scripts into the files the executable embeds: the main bundle
// every page loads, and the bundles a page fetches only when it needs them.
//
//   node assets/ui/build.mjs <outdir>      writes <outdir>/zorvane.js and <outdir>/zorvane-surface3d.js
//
// Run `npm ci` in this folder first. Modules resolve from this folder's
// node_modules whatever the current directory is; a relative <outdir> is taken
// from the current directory, as a command-line path would be.

import { build } from 'esbuild';
import { existsSync } from 'node:fs';
import { mkdir, readFile, stat } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

const outdirArg = process.argv[2];
if (!outdirArg) {
  console.error('usage: node build.mjs <outdir>');
  process.exit(2);
}
const outdir = path.resolve(process.cwd(), outdirArg);

// The WebGL extension of ECharts reaches into modules of ECharts and its renderer that their
// package export maps do not list (the files are there, in the pinned versions): resolve
// those paths to the files themselves.
const libraryInternals = {
  name: 'library-internals',
  setup(b) {
    b.onResolve({ filter: /^(echarts|zrender)\/lib\// }, (args) => {
      const file = path.join(here, 'node_modules', `${args.path}.js`);
      return existsSync(file) ? { path: file } : undefined;
    });
    // Its effect graph reads size expressions with new Function, which our policy forbids
    // (and should): read them with our own small reader instead (lazy/size-expression.js).
    b.onLoad({ filter: /claygl[\\/]src[\\/]createCompositor\.js$/ }, async (args) => {
      const source = await readFile(args.path, 'utf8');
      const evaluated = "new Function('width', 'height', 'dpr', 'return ' + exprRes[1])";
      if (!source.includes(evaluated)) throw new Error(`${args.path}: the size expression reader has changed`);
      const reader = JSON.stringify(path.join(here, 'src', 'lazy', 'size-expression.js'));
      return {
        contents: `import { compileSizeExpression } from ${reader};\n${source.replace(evaluated, 'compileSizeExpression(exprRes[1])')}`,
        resolveDir: path.dirname(args.path),
      };
    });
  },
};

// The main bundle, and the volatility surface's 3-D plot loaded on first use (surface.js).
const bundles = [
  { entry: 'main.js', file: 'zorvane.js' },
  { entry: path.join('lazy', 'surface3d.js'), file: 'zorvane-surface3d.js', plugins: [libraryInternals] },
];

await mkdir(outdir, { recursive: true });

for (const { entry, file, plugins = [] } of bundles) {
  const outfile = path.join(outdir, file);
  try {
    await build({
      absWorkingDir: here,
      entryPoints: [path.join(here, 'src', entry)],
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
      plugins,
    });
  } catch {
    // esbuild has already printed what went wrong.
    process.exit(1);
  }

  const { size } = await stat(outfile);
  console.log(`${file}: ${(size / 1024).toFixed(1)} KiB (${size} bytes) -> ${path.relative(process.cwd(), outfile) || outfile}`);
}
