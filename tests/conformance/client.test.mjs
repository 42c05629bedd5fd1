// The platform's official JavaScript client, used as any application uses it, against a real
// `zorvane backend`: accounts, tables, procedures, functions, storage and realtime (on the
// client's default protocol, and on 1.0.0 where a test says so).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';

import { client, eventually, inbox, png, signedInUser, startServer, subscribed } from './harness.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

describe('auth', () => {
  test('sign up, sign in, wrong password, get user, refresh, update user, sign out', async () => {
    const supabase = client(server);
    const email = `auth-${Date.now()}@example.com`;
    const password = 'correct horse battery';

    const up = await supabase.auth.signUp({ email, password });
    assert.equal(up.error, null);
    assert.equal(up.data.user.email, email);
    assert.ok(up.data.session.access_token);

    const wrong = await supabase.auth.signInWithPassword({ email, password: 'not the password' });
    assert.ok(wrong.error);
    assert.equal(wrong.error.status, 400);
    assert.equal(wrong.data.session, null);

    const signedIn = await supabase.auth.signInWithPassword({ email, password });
    assert.equal(signedIn.error, null);
    const first = signedIn.data.session;

    const got = await supabase.auth.getUser();
    assert.equal(got.error, null);
    assert.equal(got.data.user.id, up.data.user.id);

    const refreshed = await supabase.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, first.refresh_token);
    assert.equal(refreshed.data.user.id, up.data.user.id);

    const updated = await supabase.auth.updateUser({ data: { favourite: 'NVDA' } });
    assert.equal(updated.error, null);
    assert.equal(updated.data.user.user_metadata.favourite, 'NVDA');
    assert.equal((await supabase.auth.getUser()).data.user.user_metadata.favourite, 'NVDA');

    const lastRefresh = refreshed.data.session.refresh_token;
    assert.equal((await supabase.auth.signOut()).error, null);
    assert.equal((await supabase.auth.getSession()).data.session, null);
    // The signed-out session's refresh token no longer works.
    const reused = await client(server).auth.refreshSession({ refresh_token: lastRefresh });
    assert.ok(reused.error);
  });
});

describe('rest', () => {
  let symbols;
  before(async () => {
    // The demo market writes its quotes as the backend starts: wait until the list stops growing.
    let previous = -1;
    symbols = await eventually(async () => {
      const { data } = await client(server).from('stock_prices').select('symbol').order('symbol');
      const settled = data && data.length >= 5 && data.length === previous;
      previous = data ? data.length : -1;
      if (!settled) await new Promise((r) => setTimeout(r, 200));
      return settled ? data.map((r) => r.symbol) : undefined;
    }, 20_000, 'demo quotes');
  });

  test('select with order, limit, range and count', async () => {
    const supabase = client(server);
    const page = await supabase.from('stock_prices').select('symbol,price', { count: 'exact' }).order('symbol').limit(3);
    assert.equal(page.error, null);
    assert.deepEqual(page.data.map((r) => r.symbol), symbols.slice(0, 3));
    assert.equal(page.count, symbols.length);
    assert.equal(typeof page.data[0].price, 'number');

    const ranged = await supabase.from('stock_prices').select('symbol').order('symbol', { ascending: false }).range(1, 2);
    assert.deepEqual(ranged.data.map((r) => r.symbol), symbols.slice().reverse().slice(1, 3));

    const headOnly = await supabase.from('stock_prices').select('*', { count: 'exact', head: true });
    assert.equal(headOnly.count, symbols.length);
  });

  test('eq, in, ilike and or filters', async () => {
    const supabase = client(server);
    const [a, b, c] = symbols;
    const cases = [
      [supabase.from('stock_prices').select('symbol').eq('symbol', a), [a]],
      [supabase.from('stock_prices').select('symbol').in('symbol', [a, c, 'NOT-A-SYMBOL']).order('symbol'), [a, c]],
      [supabase.from('stock_prices').select('symbol').ilike('symbol', a.toLowerCase()), [a]],
      [supabase.from('stock_prices').select('symbol').or(`symbol.eq.${a},symbol.eq.${b}`).order('symbol'), [a, b]],
      [supabase.from('stock_prices').select('symbol').or(`symbol.eq.${a},and(symbol.eq.${b},price.lt.0)`), [a]],
      [supabase.from('stock_prices').select('symbol').not('symbol', 'in', `(${symbols.slice(1).join(',')})`), [a]],
      [supabase.from('stock_prices').select('symbol').or(`symbol.in.(${a},${b})`).neq('symbol', b), [a]],
    ];
    for (const [query, expected] of cases) {
      const { data, error } = await query;
      assert.equal(error, null);
      assert.deepEqual(data.map((r) => r.symbol), expected);
    }
  });

  test('single and maybeSingle', async () => {
    const supabase = client(server);
    const one = await supabase.from('stock_prices').select('symbol').eq('symbol', symbols[0]).single();
    assert.deepEqual(one.data, { symbol: symbols[0] });
    const none = await supabase.from('stock_prices').select('symbol').eq('symbol', 'NOT-A-SYMBOL').maybeSingle();
    assert.equal(none.error, null);
    assert.equal(none.data, null);
    const many = await supabase.from('stock_prices').select('symbol').single();
    assert.equal(many.error.code, 'PGRST116');
  });

  test('tables only the server writes refuse inserts', async () => {
    const { supabase } = await signedInUser(server);
    const { error, status } = await supabase.from('stock_prices').insert({ symbol: 'FAKE', price: 1 });
    assert.ok(error);
    assert.equal(status, 403);
    const { data } = await supabase.from('stock_prices').select('symbol').eq('symbol', 'FAKE');
    assert.deepEqual(data, []);
  });

  test('a user updates their own row; another user\'s row is untouched', async () => {
    const alice = await signedInUser(server);
    const bob = await signedInUser(server);
    const own = await alice.supabase.from('profiles').update({ display_name: 'Alice A.' }).eq('user_id', alice.id).select();
    assert.equal(own.error, null);
    assert.equal(own.data.length, 1);
    assert.equal(own.data[0].display_name, 'Alice A.');

    const other = await bob.supabase.from('profiles').update({ display_name: 'Mallory' }).eq('user_id', alice.id).select();
    assert.deepEqual(other.data ?? [], []);
    const after = await alice.supabase.from('profiles').select('display_name').eq('user_id', alice.id).single();
    assert.equal(after.data.display_name, 'Alice A.');
  });
});

describe('rpc and functions', () => {
  test('procedures answer for the caller', async () => {
    const alice = await signedInUser(server);
    const profile = await alice.supabase.rpc('get_my_profile');
    assert.equal(profile.error, null);
    assert.equal(profile.data[0].user_id, alice.id);
    const admin = await alice.supabase.rpc('has_role', { _user_id: alice.id, _role: 'admin' });
    assert.equal(admin.error, null);
    assert.equal(admin.data, false);
  });

  test('functions answer, and their refusals reach the client as errors', async () => {
    const alice = await signedInUser(server);
    const ok = await alice.supabase.functions.invoke('get-macro-data');
    assert.equal(ok.error, null);
    assert.equal(typeof ok.data.totalScore, 'number');
    const refused = await alice.supabase.functions.invoke('get-macro-data', { body: { type: 'nope' } });
    assert.ok(refused.error);
    assert.equal(refused.error.context.status, 400);
  });
});

describe('storage', () => {
  test('upload, public URL, list, move, copy, signed URL, remove', async () => {
    const alice = await signedInUser(server);
    const bob = await signedInUser(server);
    const bucket = alice.supabase.storage.from('avatars');

    const up = await bucket.upload(`${alice.id}/a.png`, png, { contentType: 'image/png' });
    assert.equal(up.error, null);
    assert.equal(up.data.path, `${alice.id}/a.png`);
    assert.ok((await bucket.upload(`${alice.id}/nested/b.png`, png)).data);
    // Only the owner's folder takes uploads.
    assert.ok((await bob.supabase.storage.from('avatars').upload(`${alice.id}/evil.png`, png)).error);

    const { data: { publicUrl } } = bucket.getPublicUrl(`${alice.id}/a.png`);
    const fetched = await fetch(publicUrl);
    assert.equal(fetched.status, 200);
    assert.deepEqual(Buffer.from(await fetched.arrayBuffer()), png);

    const listed = await bucket.list(alice.id, { limit: 10, sortBy: { column: 'name', order: 'asc' } });
    assert.equal(listed.error, null);
    assert.deepEqual(listed.data.map((e) => e.name), ['nested', 'a.png']);
    assert.equal(listed.data[0].id, null);
    assert.equal(listed.data[1].metadata.size, png.length);
    assert.deepEqual((await bucket.list(alice.id, { search: 'a.' })).data.map((e) => e.name), ['a.png']);
    assert.deepEqual((await bucket.list(alice.id, { limit: 1, offset: 1 })).data.map((e) => e.name), ['a.png']);

    assert.equal((await bucket.move(`${alice.id}/a.png`, `${alice.id}/moved.png`)).error, null);
    assert.equal((await fetch(publicUrl)).status, 404);
    // Bob may not move Alice's file, nor into Alice's folder.
    assert.ok((await bob.supabase.storage.from('avatars').move(`${alice.id}/moved.png`, `${bob.id}/stolen.png`)).error);
    const copied = await bucket.copy(`${alice.id}/moved.png`, `${alice.id}/copy.png`);
    assert.equal(copied.error, null);
    assert.equal(copied.data.path, `avatars/${alice.id}/copy.png`);

    const signed = await bucket.createSignedUrl(`${alice.id}/moved.png`, 60);
    assert.equal(signed.error, null);
    const viaSigned = await fetch(signed.data.signedUrl);
    assert.equal(viaSigned.status, 200);
    assert.deepEqual(Buffer.from(await viaSigned.arrayBuffer()), png);
    // A token changed by one character, or for another object, is refused.
    const at = signed.data.signedUrl.length - 10;
    const flipped = signed.data.signedUrl[at] === 'A' ? 'B' : 'A';
    const tampered = signed.data.signedUrl.slice(0, at) + flipped + signed.data.signedUrl.slice(at + 1);
    assert.equal((await fetch(tampered)).status, 400);
    assert.equal((await fetch(signed.data.signedUrl.replace('moved.png', 'copy.png'))).status, 400);

    const removed = await bucket.remove([`${alice.id}/moved.png`, `${alice.id}/copy.png`, `${alice.id}/nested/b.png`]);
    assert.equal(removed.error, null);
    assert.equal(removed.data.length, 3);
    assert.deepEqual((await bucket.list(alice.id)).data, []);
    assert.equal((await fetch(signed.data.signedUrl)).status, 404);
  });
});

describe('realtime', () => {
  for (const vsn of [undefined, '1.0.0']) {
    const label = vsn ?? 'the client default (2.0.0)';

    test(`broadcast between two clients on ${label}`, async () => {
      const a = client(server, { vsn });
      const b = client(server, { vsn });
      const heard = inbox();
      const room = `room-${label}-${Date.now()}`;
      await subscribed(b.channel(room).on('broadcast', { event: 'note' }, heard));
      const sender = await subscribed(a.channel(room, { config: { broadcast: { ack: true } } }));
      assert.equal(await sender.send({ type: 'broadcast', event: 'note', payload: { text: 'hi <b>&' } }), 'ok');
      const got = await heard.next('broadcast');
      assert.equal(got.event, 'note');
      assert.deepEqual(got.payload, { text: 'hi <b>&' });
      await a.removeAllChannels();
      await b.removeAllChannels();
    });

    test(`a server-only channel refuses a client's send on ${label}`, async () => {
      const a = client(server, { vsn });
      const b = client(server, { vsn });
      const heard = inbox();
      const marker = inbox();
      const room = `after-prices-${label}-${Date.now()}`;
      await subscribed(b.channel('prices:stocks').on('broadcast', { event: 'price_update' }, heard));
      await subscribed(b.channel(room).on('broadcast', { event: 'marker' }, marker));
      const sender = await subscribed(a.channel('prices:stocks', { config: { broadcast: { ack: true } } }));
      const other = await subscribed(a.channel(room, { config: { broadcast: { ack: true } } }));
      assert.equal(await sender.send({ type: 'broadcast', event: 'price_update', payload: { symbol: 'FAKE', price: 1 } }), 'error');
      // What the server sends one client arrives in order: once a later message has arrived,
      // a forged price would have come before it. Whatever came is the server's own.
      assert.equal(await other.send({ type: 'broadcast', event: 'marker', payload: {} }), 'ok');
      await marker.next('marker');
      assert.ok(heard.items.every((m) => m.payload?.symbol !== 'FAKE'));
      await a.removeAllChannels();
      await b.removeAllChannels();
    });

    test(`table changes follow the read rules on ${label}`, async () => {
      const alice = await signedInUser(server, { vsn });
      const bob = await signedInUser(server, { vsn });
      const aliceHeard = inbox();
      const bobHeard = inbox();
      const watch = (who, heard) =>
        subscribed(
          who.supabase
            .channel(`profiles-${who.id}`)
            .on('postgres_changes', { event: 'UPDATE', schema: 'public', table: 'profiles' }, heard),
        );
      await watch(alice, aliceHeard);
      await watch(bob, bobHeard);
      // Alice's profile is private: she hears her change, Bob does not.
      await alice.supabase.from('profiles').update({ display_name: 'Private Alice', is_public: false }).eq('user_id', alice.id);
      const change = await aliceHeard.next('table change');
      assert.equal(change.eventType, 'UPDATE');
      assert.equal(change.new.display_name, 'Private Alice');
      // Bob's own change reaches him after Alice's would have: nothing of Alice's came first.
      await bob.supabase.from('profiles').update({ display_name: 'Bob B.' }).eq('user_id', bob.id);
      const bobs = await bobHeard.next('table change');
      assert.equal(bobs.new.user_id, bob.id);
      assert.ok(bobHeard.items.every((m) => m.new?.user_id !== alice.id));
      await alice.supabase.removeAllChannels();
      await bob.supabase.removeAllChannels();
    });

    test(`presence: track, sync, join and leave on ${label}`, async () => {
      const a = client(server, { vsn });
      const b = client(server, { vsn });
      const room = `lobby-${label}-${Date.now()}`;
      const joins = inbox();
      const leaves = inbox();
      const watcher = b
        .channel(room, { config: { presence: { key: 'bob' } } })
        .on('presence', { event: 'join' }, joins)
        .on('presence', { event: 'leave' }, leaves);
      await subscribed(watcher);
      const tracker = await subscribed(a.channel(room, { config: { presence: { key: 'alice' } } }));
      assert.equal(await tracker.track({ status: 'online' }), 'ok');

      const joined = await joins.next('presence join');
      assert.equal(joined.key, 'alice');
      assert.equal(joined.newPresences[0].status, 'online');
      await eventually(() => (watcher.presenceState().alice?.[0]?.status === 'online' ? true : undefined), 5_000, 'sync');

      assert.equal(await tracker.untrack(), 'ok');
      const left = await leaves.next('presence leave');
      assert.equal(left.key, 'alice');
      await eventually(() => (watcher.presenceState().alice ? undefined : true), 5_000, 'sync after leave');

      // Leaving the channel ends a tracked presence too.
      assert.equal(await tracker.track({ status: 'back' }), 'ok');
      assert.equal((await joins.next('presence join')).newPresences[0].status, 'back');
      await a.removeChannel(tracker);
      assert.equal((await leaves.next('presence leave')).key, 'alice');
      await b.removeAllChannels();
    });
  }
});
