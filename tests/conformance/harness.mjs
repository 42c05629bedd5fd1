// The platform's own JavaScript client against a real `zorvane backend` on loopback: a
// backend per test file, clients made as an application makes them, and small waits for what
// arrives over a socket.

import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';

import { repoRoot, startBackend } from '../e2e/harness.mjs';

const requireFromUi = createRequire(path.join(repoRoot, 'assets', 'ui', 'package.json'));
export const { createClient } = requireFromUi('@supabase/supabase-js');

/** Starts a backend in a fresh data folder; `stop()` ends it and removes the folder. */
export async function startServer() {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'zv-conformance-'));
  const backend = startBackend(dataDir);
  const { url, key } = await backend.ready;
  return {
    url,
    key,
    async stop() {
      backend.child.kill('SIGTERM');
      await backend.stopped;
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

/** A client as an application makes one; `vsn` picks the realtime protocol (default: the client's). */
export function client(server, { vsn } = {}) {
  return createClient(server.url, server.key, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: vsn ? { vsn } : {},
  });
}

let accounts = 0;

/** A new account, signed in on a client of its own. */
export async function signedInUser(server, options = {}) {
  const supabase = client(server, options);
  const email = `user${++accounts}-${Date.now()}@example.com`;
  const password = 'correct horse battery';
  const { data, error } = await supabase.auth.signUp({ email, password });
  if (error) throw error;
  return { supabase, email, password, id: data.user.id, session: data.session };
}

/** Resolves with the first value `probe` returns that is not undefined; rejects after `ms`. */
export async function eventually(probe, ms = 10_000, what = 'condition') {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** Subscribes `channel` and resolves once it is SUBSCRIBED; rejects with the reason otherwise. */
export function subscribed(channel) {
  return new Promise((resolve, reject) => {
    channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') resolve(channel);
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT' || status === 'CLOSED')
        reject(err ?? new Error(`channel ${channel.topic}: ${status}`));
    });
  });
}

/** Collects what a callback is called with. */
export function inbox() {
  const items = [];
  const take = (item) => items.push(item);
  take.items = items;
  take.next = (what = 'message', ms) => eventually(() => (items.length ? items.shift() : undefined), ms, what);
  return take;
}

/** The smallest PNG: storage's image buckets check the bytes. */
export const png = Buffer.from(
  '89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
    '1f15c4890000000d49444154789c6360f80f000001010000fc2d4c2b0000000049454e44ae426082',
  'hex',
);
