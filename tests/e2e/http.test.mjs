// What the program answers over plain HTTP: content types of the static
// files and the security headers of HTML pages.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { startZorvane } from './harness.mjs';

describe('http answers', () => {
  let app;

  before(async () => {
    app = await startZorvane();
  });

  after(async () => {
    await app?.stop();
  });

  test('/robots.txt allows every crawler', async () => {
    const response = await fetch(app.at('/robots.txt'));
    assert.equal(response.status, 200);
    assert.match(response.headers.get('content-type') ?? '', /^text\/plain\b/);
    const body = await response.text();
    assert.match(body, /^User-agent: \*$/m);
    assert.match(body, /^Allow: \/$/m);
  });

  test('the style sheet and the page script are served with their types', async () => {
    const css = await fetch(app.at('/assets/zorvane.css'));
    assert.equal(css.status, 200);
    assert.match(css.headers.get('content-type') ?? '', /^text\/css\b/);
    assert.match(await css.text(), /--background:\s*215 25% 8%/);

    const js = await fetch(app.at('/assets/zorvane.js'));
    assert.equal(js.status, 200);
    assert.match(js.headers.get('content-type') ?? '', /^(text|application)\/javascript\b/);
    assert.ok((await js.text()).length > 10_000, 'the bundle is not empty');
  });

  test('the favicon is an icon', async () => {
    const response = await fetch(app.at('/favicon.ico'));
    assert.equal(response.status, 200);
    const bytes = new Uint8Array(await response.arrayBuffer());
    // ICONDIR: reserved 0, type 1 (icon).
    assert.deepEqual([...bytes.subarray(0, 4)], [0, 0, 1, 0]);
  });

  test('HTML answers carry the content security policy', async () => {
    for (const [path, status] of [['/', 200], ['/no-such-page', 404]]) {
      const response = await fetch(app.at(path));
      assert.equal(response.status, status, path);
      assert.match(response.headers.get('content-type') ?? '', /^text\/html\b/, path);
      const csp = response.headers.get('content-security-policy') ?? '';
      assert.ok(csp.startsWith("default-src 'self'"), `${path}: Content-Security-Policy is "${csp}"`);
      await response.body?.cancel();
    }
  });
});
