// Shared set-up for the end-to-end tests: start the real program in browser
// mode on a free port with a fresh data folder, drive it with Debian's
// Chromium through playwright-core, and stop it cleanly.
//
//   const app = await startZorvane();          // app.url = 'http://127.0.0.1:N/'
//   const browser = await launchBrowser();
//   ...
//   await browser.close(); await app.stop();   // throws unless it exits 0 within 5 s
//
// Environment: ZORVANE_BIN (default build/zorvane), ZORVANE_E2E_ARTIFACTS
// (default build/e2e-artifacts), CHROMIUM (default /usr/bin/chromium); relative
// paths are taken from the repository root.

import { spawn } from 'node:child_process';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');

// playwright-core is installed with the page-script packages, not at the root.
const requireFromUi = createRequire(path.join(repoRoot, 'assets', 'ui', 'package.json'));
const { chromium } = requireFromUi('playwright-core');

const STARTUP_TIMEOUT_MS = 30_000;
const SHUTDOWN_TIMEOUT_MS = 5_000;
const READY_LINE = /Zorvane is running at (http:\/\/127\.0\.0\.1:\d+\/)/;
const KEPT_OUTPUT_CHARS = 20_000;

function fromRoot(p) {
  return path.resolve(repoRoot, p);
}

export const binaryPath = fromRoot(process.env.ZORVANE_BIN || path.join('build', 'zorvane'));

/** The folder for screenshots, created on first use. */
export async function artifactsDir() {
  const dir = fromRoot(process.env.ZORVANE_E2E_ARTIFACTS || path.join('build', 'e2e-artifacts'));
  await mkdir(dir, { recursive: true });
  return dir;
}

/** Saves a full-page screenshot as <artifacts>/<name>.png and returns its path. */
export async function saveScreenshot(page, name) {
  const file = path.join(await artifactsDir(), `${name}.png`);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

/** Keeps the tail of a stream's text, so a failure can show what the program said. */
function tail(stream) {
  const kept = { text: '' };
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    kept.text = (kept.text + chunk).slice(-KEPT_OUTPUT_CHARS);
  });
  return kept;
}

/**
 * Starts `zorvane --browser --port 0 --data-dir <fresh folder>` and resolves
 * once it prints its address. `binary` runs another build (the page-load benchmark
 * compares two).
 */
export async function startZorvane({ extraArgs = [], dataDir: reuse = null, settings = null, binary = binaryPath } = {}) {
  // A folder given by the caller (to restart on the same data) is the caller's to remove.
  const dataDir = reuse || (await mkdtemp(path.join(os.tmpdir(), 'zorvane-e2e-')));
  // With --data-dir the program reads its settings from that folder.
  if (settings) await writeFile(path.join(dataDir, 'settings.json'), JSON.stringify(settings));
  const removeData = () => (reuse ? Promise.resolve() : rm(dataDir, { recursive: true, force: true }));
  // Keep config, caches and state of the run inside the throwaway folder too.
  const env = {
    ...process.env,
    XDG_CONFIG_HOME: path.join(dataDir, 'config'),
    XDG_DATA_HOME: path.join(dataDir, 'share'),
    XDG_CACHE_HOME: path.join(dataDir, 'cache'),
    XDG_STATE_HOME: path.join(dataDir, 'state'),
  };
  const child = spawn(binary, ['--browser', '--port', '0', '--data-dir', dataDir, ...extraArgs], {
    cwd: repoRoot,
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stdout = tail(child.stdout);
  const stderr = tail(child.stderr);
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
  });
  const output = () => `--- stdout ---\n${stdout.text}\n--- stderr ---\n${stderr.text}`;

  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`${binary} did not print its address within ${STARTUP_TIMEOUT_MS} ms\n${output()}`));
    }, STARTUP_TIMEOUT_MS);
    const onData = () => {
      const match = READY_LINE.exec(stdout.text);
      if (!match) return;
      clearTimeout(timer);
      child.stdout.off('data', onData);
      resolve(match[1]);
    };
    child.stdout.on('data', onData);
    child.on('error', (err) => {
      clearTimeout(timer);
      reject(new Error(`could not start ${binary}: ${err.message}`));
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`${binary} exited (code ${code}, signal ${signal}) before it was ready\n${output()}`));
    });
  });
  let url;
  try {
    url = await ready;
  } catch (err) {
    await removeData();
    throw err;
  }

  let stopped = false;
  return {
    url,
    dataDir,
    output,
    /** The program's process id (for measurements of its CPU and memory). */
    pid: child.pid,
    /** Absolute URL of a path on the running program. */
    at: (p) => new URL(p, url).href,
    /** SIGTERM, then demand a clean exit within five seconds. */
    async stop() {
      if (stopped) return;
      stopped = true;
      child.kill('SIGTERM');
      let timer;
      const result = await Promise.race([
        exited,
        new Promise((resolve) => {
          timer = setTimeout(() => resolve(null), SHUTDOWN_TIMEOUT_MS);
        }),
      ]);
      clearTimeout(timer);
      try {
        if (result === null) {
          child.kill('SIGKILL');
          await exited;
          throw new Error(`zorvane did not exit within ${SHUTDOWN_TIMEOUT_MS} ms of SIGTERM\n${output()}`);
        }
        if (result.code !== 0) {
          throw new Error(`zorvane exited with code ${result.code}, signal ${result.signal} after SIGTERM\n${output()}`);
        }
      } finally {
        await removeData();
      }
    },
  };
}

/** Debian's Chromium, headless, with nothing that reaches outside the machine. */
export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // WebGL (the volatility surface's 3-D plot) in software: only our own loopback pages load.
      '--enable-unsafe-swiftshader',
    ],
  });
}

/**
 * Opens a fresh browser context and page. `problems` collects console errors
 * and uncaught page errors as they happen.
 */
export async function openPage(browser, contextOptions = {}) {
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, ...contextOptions });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (msg) => {
    if (msg.type() === 'error') {
      const where = msg.location();
      problems.push(`console error: ${msg.text()}${where?.url ? ` (${where.url}:${where.lineNumber})` : ''}`);
    }
  });
  page.on('pageerror', (err) => problems.push(`page error: ${err.message}`));
  return { context, page, problems };
}

/** Signs a new account up through the sign-in card; resolves once "/" shows. */
export async function signUp(page, app, { email, password }) {
  await page.goto(app.at('/auth'));
  await page.click('[data-auth-tab=signup]');
  await page.fill('#auth-email', email);
  await page.fill('#auth-password', password);
  await page.click('button:has-text("Create Account")');
  await page.waitForURL((u) => new URL(u).pathname === '/', { timeout: 10_000 });
}

/** Signs in with a password through the sign-in card on "/auth". */
export async function signIn(page, app, { email, password }) {
  await page.goto(app.at('/auth'));
  await page.click('[data-auth-tab=signin]');
  await page.fill('#auth-email', email);
  await page.fill('#auth-password', password);
  await page.click('#auth-form button[type=submit] >> visible=true');
}

/**
 * The newest link of kind `type` ("magiclink", "recovery", ...) in a mail to
 * `email` that the embedded backend wrote to its outbox folder.
 */
export async function outboxLink(app, email, type) {
  const { readdir, readFile } = await import('node:fs/promises');
  const dir = path.join(app.dataDir, 'backend', 'outbox');
  const names = (await readdir(dir).catch(() => [])).filter((n) => n.endsWith('.eml')).sort().reverse();
  for (const name of names) {
    const text = await readFile(path.join(dir, name), 'utf8');
    if (!text.includes(`To: ${email}`)) continue;
    const match = text.match(new RegExp(`https?://\\S+/auth/v1/verify\\?\\S*type=${type}\\S*`));
    if (match) return match[0];
  }
  return null;
}

/**
 * Starts `zorvane backend --port 0 --data-dir <dataDir>`; `ready` resolves with its address
 * and public key once it prints them, `stopped` with its exit code and signal.
 */
export function startBackend(dataDir) {
  const child = spawn(binaryPath, ['backend', '--port', '0', '--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`backend did not start: ${out}`)), 30_000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const listening = /Backend listening at (http:\/\/127\.0\.0\.1:\d+)\n/.exec(out);
      const key = /Public key: (\S+)\n/.exec(out);
      if (listening && key) {
        clearTimeout(timer);
        resolve({ url: listening[1], key: key[1] });
      }
    });
    child.on('exit', (code) => reject(new Error(`backend exited with ${code}: ${out}`)));
  });
  const stopped = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, ready, stopped };
}
