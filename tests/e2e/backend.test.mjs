// The backend alone (`zorvane backend`): it says where it listens and which key to send,
// answers the platform's requests on that address, refuses requests without the key, runs
// its operator command, and stops cleanly on SIGTERM.

import { spawnSync } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { binaryPath, startBackend } from './harness.mjs';

test('zorvane backend serves the platform interface and stops on SIGTERM', async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'zv-backend-'));
  try {
    const backend = startBackend(dataDir);
    const { url, key } = await backend.ready;

    const rows = await fetch(`${url}/rest/v1/stock_prices?select=symbol,updated_at`, { headers: { apikey: key } });
    assert.equal(rows.status, 200);
    // The demo market writes its quotes there as the backend starts: a list, possibly filling.
    const prices = await rows.json();
    assert.ok(Array.isArray(prices));
    for (const row of prices) assert.deepEqual(Object.keys(row).sort(), ['symbol', 'updated_at']);

    const noKey = await fetch(`${url}/rest/v1/stock_prices`);
    assert.equal(noKey.status, 401);
    assert.equal((await noKey.json()).message, 'No API key found in request');

    const signUp = await fetch(`${url}/auth/v1/signup`, {
      method: 'POST',
      headers: { apikey: key, 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'ops@example.com', password: 'secret-enough' }),
    });
    assert.equal(signUp.status, 200);
    const session = await signUp.json();
    assert.ok(session.access_token);

    // The operator command works beside the running backend (same database).
    const granted = spawnSync(binaryPath, ['backend', 'grant-role', 'ops@example.com', 'admin', '--data-dir', dataDir], { encoding: 'utf8' });
    assert.equal(granted.status, 0, granted.stderr);
    assert.match(granted.stdout, /Granted admin to ops@example.com/);
    const unknown = spawnSync(binaryPath, ['backend', 'grant-role', 'nobody@example.com', 'admin', '--data-dir', dataDir], { encoding: 'utf8' });
    assert.notEqual(unknown.status, 0);
    assert.match(unknown.stderr, /nobody@example.com/);

    const isAdmin = await fetch(`${url}/rest/v1/rpc/has_role`, {
      method: 'POST',
      headers: { apikey: key, authorization: `Bearer ${session.access_token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ _user_id: session.user.id, _role: 'admin' }),
    });
    assert.equal(isAdmin.status, 200);
    assert.equal(await isAdmin.json(), true);

    backend.child.kill('SIGTERM');
    const { code } = await backend.stopped;
    assert.equal(code, 0);
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});

test('zorvane backend runs the demo market as its settings say, and refuses bad settings', async () => {
  const dataDir = await mkdtemp(path.join(os.tmpdir(), 'zv-backend-'));
  try {
    await writeFile(path.join(dataDir, 'settings.json'), JSON.stringify({ market: { demoClock: '2026-12-11T15:00:00Z' } }));
    const backend = startBackend(dataDir);
    const { url, key } = await backend.ready;
    // The quotes it writes are stamped with the demo market's own clock.
    let rows = [];
    for (let i = 0; i < 100 && rows.length === 0; ++i) {
      const res = await fetch(`${url}/rest/v1/stock_prices?select=updated_at&limit=1`, { headers: { apikey: key } });
      rows = await res.json();
      if (rows.length === 0) await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(rows.length, 1);
    assert.match(rows[0].updated_at, /^2026-12-11T15:0/);
    backend.child.kill('SIGTERM');
    assert.equal((await backend.stopped).code, 0);

    await writeFile(path.join(dataDir, 'bad.json'), JSON.stringify({ market: { demoClock: 'soon' } }));
    const bad = spawnSync(binaryPath, ['backend', '--port', '0', '--data-dir', dataDir, '--config', path.join(dataDir, 'bad.json')], { encoding: 'utf8' });
    assert.equal(bad.status, 1);
    assert.match(bad.stderr, /market\.demoClock must be a date and time/);
  } finally {
    await rm(dataDir, { recursive: true, force: true });
  }
});
