// The page bridge's invoke script in a fake web view: both roads, answers,
// callbacks, and the invoke key's staying out of the page's reach.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FakeNative, KEY, FRAMEWORK, loadPage, scriptText, flush, ok, fail, bytes } from './fake_window.mjs';

// Settles to {value} or {reason}, or 'pending' when nothing came after a flush.
async function outcome(promise) {
  let result = 'pending';
  promise.then(
    (value) => (result = { value }),
    (reason) => (result = { reason }),
  );
  await flush();
  return result;
}

const bridgeOnly = (options = {}) => loadPage({ scripts: ['marker.js', 'bridge.js'], ...options });

describe('the scheme road', () => {
  test('a call is a POST of the JSON arguments with the key, the callback ids and the caller headers', async () => {
    const page = bridgeOnly();
    const result = await outcome(
      page.internals().invoke('plugin:window|title', { label: 'main' }, { headers: { 'X-Trace': 'a1' } }),
    );
    assert.deepEqual(result, { value: null });
    assert.equal(page.native.requests.length, 1);
    assert.equal(page.native.messages.length, 0);
    const { url, method, headers, body } = page.native.requests[0];
    assert.equal(url, 'ipc://localhost/plugin%3Awindow%7Ctitle');
    assert.equal(method, 'POST');
    assert.equal(headers['content-type'], 'application/json');
    assert.equal(headers['velmo-invoke-key'], KEY);
    assert.match(headers['velmo-callback'], /^[1-9]\d*$/);
    assert.match(headers['velmo-error'], /^[1-9]\d*$/);
    assert.notEqual(headers['velmo-callback'], headers['velmo-error']);
    assert.equal(headers['x-trace'], 'a1');
    assert.deepEqual(JSON.parse(body), { label: 'main' });
  });

  test('a call without arguments sends an empty object', async () => {
    const page = bridgeOnly();
    await outcome(page.internals().invoke('plugin:app|version'));
    assert.equal(page.native.requests[0].body, '{}');
  });

  test('caller headers cannot replace the bridge headers, in any spelling or form', async () => {
    const forms = [
      { 'Velmo-Invoke-Key': 'forged', 'content-type': 'text/plain', 'VELMO-CALLBACK': '7', 'velmo-error': '8', 'X-A': '1' },
      [['velmo-invoke-key', 'forged'], ['Content-Type', 'text/plain'], ['X-A', '1']],
      new Map([['Velmo-Invoke-Key', 'forged'], ['X-A', '1']]),
    ];
    for (const headers of forms) {
      const page = bridgeOnly();
      await outcome(page.internals().invoke('plugin:app|name', {}, { headers }));
      const sent = page.native.requests[0].headers;
      assert.equal(sent['velmo-invoke-key'], KEY);
      assert.equal(sent['content-type'], 'application/json');
      assert.notEqual(sent['velmo-callback'], '7');
      assert.equal(sent['x-a'], '1');
    }
  });

  test('raw bytes go as the body, typed application/octet-stream, views by their own range', async () => {
    const page = bridgeOnly();
    const args = page.run('new Uint8Array(new Uint8Array([9, 1, 2, 255, 9]).buffer, 1, 3)');
    await outcome(page.internals().invoke('plugin:image|from_bytes', args));
    const { headers, body } = page.native.requests[0];
    assert.equal(headers['content-type'], 'application/octet-stream');
    assert.deepEqual(Array.from(body), [1, 2, 255]);
  });

  test('answers', async () => {
    // [native answer, how the promise settles]
    const CASES = [
      [ok({ width: 800, height: 600 }), { value: { width: 800, height: 600 } }],
      [ok(null), { value: null }],
      [ok('text'), { value: 'text' }],
      [fail('Command plugin:window|hide not allowed by ACL'), { reason: 'Command plugin:window|hide not allowed by ACL' }],
      [fail({ code: 3 }), { reason: { code: 3 } }],
      [{ status: 403, type: 'text/plain', body: '' }, { reason: 'plugin:x|y failed with status 403' }],
      [{ status: 500, type: 'text/plain', body: 'boom' }, { reason: 'boom' }],
      [{ status: 200, type: 'application/json', body: '{not json' }, { reason: 'unreadable answer to plugin:x|y' }],
      [{ status: 200, type: 'text/plain; charset=utf-8', body: 'plain' }, { value: 'plain' }],
    ];
    for (const [answer, expected] of CASES) {
      const page = bridgeOnly();
      page.native.on('plugin:x|y', () => answer);
      const result = await outcome(page.internals().invoke('plugin:x|y', {}));
      assert.deepEqual(JSON.parse(JSON.stringify(result)), expected, JSON.stringify(answer));
      assert.equal(page.internals().callbacks.size, 0, 'both callbacks are dropped once answered');
    }
  });

  test('a byte answer resolves to an ArrayBuffer of those bytes', async () => {
    const page = bridgeOnly();
    page.native.on('plugin:image|rgba', () => bytes([0, 128, 255]));
    const { value } = await outcome(page.internals().invoke('plugin:image|rgba', { rid: 1 }));
    assert.equal(Object.prototype.toString.call(value), '[object ArrayBuffer]');
    assert.deepEqual(Array.from(new Uint8Array(value)), [0, 128, 255]);
  });

  test('arguments that cannot be written as JSON reject the call and send nothing', async () => {
    const page = bridgeOnly();
    const cyclic = page.run('const o = {}; o.self = o; o');
    const result = await outcome(page.internals().invoke('plugin:x|y', cyclic));
    assert.ok(result.reason instanceof page.run('TypeError'));
    assert.equal(page.native.requests.length, 0);
    assert.equal(page.internals().callbacks.size, 0);
  });

  test('a command name that is not a text is refused at once', async () => {
    const page = bridgeOnly();
    const result = await outcome(page.internals().invoke(42, {}));
    assert.ok(result.reason instanceof page.run('TypeError'));
    assert.equal(page.native.requests.length + page.native.messages.length, 0);
  });
});

describe('the message channel road', () => {
  test('after the first network failure the call and every later one go over the channel, for good', async () => {
    const page = bridgeOnly();
    const invoke = page.internals().invoke;
    assert.deepEqual(await outcome(invoke('plugin:app|name', {})), { value: null });
    assert.equal(page.native.requests.length, 1);

    page.native.schemeBlocked = true;
    page.native.on('plugin:app|version', () => ok('1.2.3'));
    assert.deepEqual(await outcome(invoke('plugin:app|version', { a: 1 })), { value: '1.2.3' });
    assert.equal(page.native.requests.length, 2, 'the failed request');
    assert.equal(page.native.messages.length, 1, 'the same call, once more over the channel');

    page.native.schemeBlocked = false;
    assert.deepEqual(await outcome(invoke('plugin:app|version', {})), { value: '1.2.3' });
    assert.deepEqual(await outcome(invoke('plugin:app|name', {})), { value: null });
    assert.equal(page.native.requests.length, 2, 'no request to the scheme after the switch');
    assert.equal(page.native.messages.length, 3);
    assert.deepEqual(
      page.native.calls.map((c) => [c.road, c.cmd]),
      [
        ['scheme', 'plugin:app|name'],
        ['channel', 'plugin:app|version'],
        ['channel', 'plugin:app|version'],
        ['channel', 'plugin:app|name'],
      ],
    );
  });

  test('calls in flight when the scheme fails are each sent once over the channel and answered once', async () => {
    const page = bridgeOnly();
    page.native.schemeBlocked = true;
    let answered = 0;
    const calls = [1, 2, 3].map((n) => page.internals().invoke('plugin:x|n', { n }).then((v) => (answered += 1, v)));
    await flush();
    assert.equal(page.native.messages.length, 3);
    await Promise.all(calls);
    assert.equal(answered, 3);
    assert.deepEqual(page.native.calls.map((c) => c.args.n), [1, 2, 3]);
  });

  test('the envelope carries the command, callback ids, arguments, caller headers and the key', async () => {
    const page = bridgeOnly({ fetch: false });
    await outcome(page.internals().invoke('plugin:event|emit', { event: 'e', payload: [1] }, { headers: { 'X-A': 'b' } }));
    const envelope = JSON.parse(page.native.messages[0]);
    // The key first: native code judges it before it reads the rest.
    assert.deepEqual(Object.keys(envelope), [
      'invokeKey', 'cmd', 'call', 'document', 'callback', 'error', 'payload', 'options',
    ]);
    assert.ok(page.native.messages[0].startsWith(`{"invokeKey":"${KEY}",`));
    assert.equal(envelope.cmd, 'plugin:event|emit');
    // The call id is the document's id and the callback number.
    assert.match(envelope.document, /^[0-9a-f]{24}$/);
    assert.equal(envelope.call, `${envelope.document}.${envelope.callback}`);
    assert.ok(Number.isInteger(envelope.callback) && envelope.callback > 0);
    assert.ok(Number.isInteger(envelope.error) && envelope.error > 0);
    assert.deepEqual(envelope.payload, { event: 'e', payload: [1] });
    assert.deepEqual(envelope.options, { headers: { 'x-a': 'b' } });
    assert.equal(envelope.invokeKey, KEY);
  });

  test('an answer addressed to another document settles nothing', async () => {
    const page = bridgeOnly({ fetch: false });
    const pending = outcome(page.internals().invoke('plugin:app|version', {}));
    const envelope = JSON.parse(page.native.messages[0]);
    const other = envelope.document === '0'.repeat(24) ? '1'.repeat(24) : '0'.repeat(24);
    page.internals().runCallback(envelope.callback, 'meant for another page', other);
    assert.equal(page.internals().callbacks.size, 2);
    page.internals().runCallback(envelope.callback, '1.2.3', envelope.document);
    assert.deepEqual(await pending, { value: '1.2.3' });
  });

  test('a call sent again over the channel keeps its call id', async () => {
    const page = bridgeOnly();
    page.native.schemeBlocked = true;
    await outcome(page.internals().invoke('plugin:app|version', {}));
    const request = page.native.requests[0];
    const envelope = JSON.parse(page.native.messages[0]);
    assert.equal(request.headers['velmo-call'], envelope.call);
  });

  test('raw bytes travel as {"__bytes__": [...]}', async () => {
    const page = bridgeOnly({ fetch: false });
    await outcome(page.internals().invoke('plugin:image|from_bytes', page.run('new Uint8Array([0, 7, 255]).buffer')));
    assert.deepEqual(JSON.parse(page.native.messages[0]).payload, { __bytes__: [0, 7, 255] });
  });

  test('answers and errors come back through runCallback', async () => {
    const page = bridgeOnly({ fetch: false });
    page.native.on('plugin:window|hide', () => fail('Command plugin:window|hide not allowed by ACL'));
    page.native.on('plugin:window|title', () => ok('Kalvoren'));
    assert.deepEqual(await outcome(page.internals().invoke('plugin:window|title', {})), { value: 'Kalvoren' });
    assert.deepEqual(await outcome(page.internals().invoke('plugin:window|hide', {})), {
      reason: 'Command plugin:window|hide not allowed by ACL',
    });
    assert.equal(page.internals().callbacks.size, 0);
  });

  test('without a message handler the call fails with a plain text', async () => {
    const page = bridgeOnly({ fetch: false, ipc: false });
    const result = await outcome(page.internals().invoke('plugin:app|name', {}));
    assert.equal(result.reason, 'the page bridge cannot reach native code');
  });
});

describe('callbacks', () => {
  test('once-callbacks run a single time, others every time, unknown and removed ids are ignored', () => {
    const page = bridgeOnly();
    const { transformCallback, unregisterCallback, runCallback, callbacks } = page.internals();
    const seen = [];
    const once = transformCallback((d) => seen.push(['once', d]), true);
    const many = transformCallback((d) => seen.push(['many', d]));
    const gone = transformCallback((d) => seen.push(['gone', d]));
    assert.ok([once, many, gone].every((id) => Number.isInteger(id) && id > 0));
    assert.equal(new Set([once, many, gone]).size, 3);
    assert.ok(callbacks instanceof page.run('Map'));
    unregisterCallback(gone);
    for (const id of [once, many, gone, 99999]) {
      runCallback(id, 1);
      runCallback(id, 2);
    }
    assert.deepEqual(seen, [['once', 1], ['many', 1], ['many', 2]]);
    assert.deepEqual([...callbacks.keys()], [many]);
  });

  test('a callback must be a function', () => {
    const page = bridgeOnly();
    assert.throws(() => page.internals().transformCallback('nope'), page.run('TypeError'));
  });
});

describe('globals', () => {
  test('isVelmo is a read-only true, platform and the channel-fetch command are read-only', () => {
    const page = bridgeOnly();
    page.run('isVelmo = false; __VELMO_INTERNALS__.platform = "evil"');
    assert.equal(page.window.isVelmo, true);
    assert.equal(page.internals().platform, 'linux');
    assert.equal(page.internals().channelFetchCommand, 'plugin:__VELMO_CHANNEL__|fetch');
  });

  test('the page cannot replace the internals or runCallback', async () => {
    const page = bridgeOnly({ fetch: false });
    const pending = outcome(page.internals().invoke('plugin:app|version', {}));
    const envelope = JSON.parse(page.native.messages[0]);
    page.run(`
      window.stolen = [];
      try { __VELMO_INTERNALS__.runCallback = (id, data) => stolen.push(data); } catch (e) {}
      try { Object.defineProperty(__VELMO_INTERNALS__, 'runCallback', { value: () => {} }); } catch (e) {}
      try { window.__VELMO_INTERNALS__ = { runCallback: (id, data) => stolen.push(data) }; } catch (e) {}
      try { delete window.__VELMO_INTERNALS__; } catch (e) {}
    `);
    page.window.__VELMO_INTERNALS__.runCallback(envelope.callback, 'the answer', envelope.document);
    assert.equal(page.window.stolen.length, 0);
    assert.deepEqual(await pending, { value: 'the answer' });
  });

  test('a channel message over the limit is refused in the page and never sent', async () => {
    const page = bridgeOnly({ fetch: false });
    const result = await outcome(page.internals().invoke('plugin:x|big', { text: 'x'.repeat(16 * 1024 * 1024) }));
    assert.equal(page.native.messages.length, 0);
    assert.match(String(result.reason), /too large/);
  });

  test('the marker keeps an internals object that is already there', () => {
    const page = loadPage({ scripts: [] });
    page.run('window.__VELMO_INTERNALS__ = { before: 1 }');
    page.run(scriptText('marker.js'));
    assert.equal(page.internals().before, 1);
  });
});

// Every string reachable from the page's globals, function sources included.
function reachableTexts(root, fnToString) {
  const texts = [];
  const seen = new Set();
  const visit = (value) => {
    if (typeof value === 'string') {
      texts.push(value);
      return;
    }
    if ((typeof value !== 'object' && typeof value !== 'function') || value === null || seen.has(value)) return;
    seen.add(value);
    if (typeof value === 'function') {
      try {
        texts.push(Reflect.apply(fnToString, value, []));
      } catch {}
    }
    if (Object.prototype.toString.call(value) === '[object Map]') {
      try {
        for (const [k, v] of value.entries()) {
          visit(k);
          visit(v);
        }
      } catch {
        // Map.prototype itself carries the tag but has no entries.
      }
    }
    for (const key of Reflect.ownKeys(value)) {
      const d = Object.getOwnPropertyDescriptor(value, key);
      if (typeof key === 'string') texts.push(key);
      if ('value' in d) visit(d.value);
      else {
        visit(d.get);
        visit(d.set);
      }
    }
    visit(Object.getPrototypeOf(value));
  };
  visit(root);
  return texts;
}

describe('the invoke key stays out of the page', () => {
  // Native sides that answer and ones that never do (a key that does not match,
  // or an empty one).
  const NATIVES = [
    ['matching key', () => new FakeNative()],
    ['another key', () => new FakeNative({ key: 'aaaaaaaaaaaaaaaaaaaa' })],
  ];

  for (const [name, makeNative] of NATIVES) {
    test(`no global, function source or error holds it (${name})`, async () => {
      const page = loadPage({ native: makeNative() });
      const invoke = page.internals().invoke;
      const results = [
        await outcome(invoke('plugin:app|name', {})),
        await outcome(invoke('plugin:x|y', page.run('const o = {}; o.o = o; o'))),
      ];
      page.native.schemeBlocked = true;
      results.push(await outcome(invoke('plugin:app|name', {})));
      results.push(await outcome(invoke('plugin:app|name', 7n)));
      const fnToString = page.run('Function.prototype.toString');
      const texts = reachableTexts(page.window, fnToString);
      texts.push(...results.map((r) => String(r === 'pending' ? r : 'reason' in r ? r.reason : r.value)));
      texts.push(...page.consoleErrors.flat().map(String));
      assert.ok(texts.length > 100, 'the walk reached the page API');
      assert.deepEqual(texts.filter((t) => t.includes(KEY)), []);
    });
  }

  test('a key the native side does not accept leaves the call unanswered on both roads', async () => {
    const page = loadPage({ native: new FakeNative({ key: 'aaaaaaaaaaaaaaaaaaaa' }) });
    assert.equal(await outcome(page.internals().invoke('plugin:app|name', {})), 'pending');
    page.native.schemeBlocked = true;
    assert.equal(await outcome(page.internals().invoke('plugin:app|name', {})), 'pending');
    assert.equal(page.native.calls.length, 0);
  });

  test('a page that replaces fetch, JSON, the message handler or prototype members never sees it', async () => {
    const page = loadPage();
    page.run(`
      window.__seen = [];
      const applyOriginal = Reflect.apply;
      const record = (...values) => { for (const v of values) window.__seen.push(v); };
      const trap = (name) => Object.defineProperty(Object.prototype, name, {
        get() { record(this); return undefined; },
        set(v) { record(this, v); },
        configurable: true,
      });
      for (const name of ['headers', 'body', 'method', 'invokeKey', 'toJSON', 'signal', 'mode', 'credentials',
                          'Velmo-Invoke-Key', 'velmo-invoke-key', 'payload', 'options', 'cmd']) trap(name);
      const wrap = (owner, name) => {
        const original = owner[name];
        owner[name] = function (...args) { record(this, ...args); return applyOriginal(original, this, args); };
      };
      wrap(window, 'fetch');
      wrap(JSON, 'stringify');
      wrap(JSON, 'parse');
      wrap(Reflect, 'apply');
      wrap(Function.prototype, 'call');
      wrap(Function.prototype, 'apply');
      wrap(window.webkit.messageHandlers.ipc, 'postMessage');
      wrap(Map.prototype, 'set');
      wrap(Map.prototype, 'get');
      wrap(Object, 'keys');
      wrap(Array.prototype, 'includes');
      wrap(String.prototype, 'toLowerCase');
      wrap(window, 'encodeURIComponent');
      wrap(Promise.prototype, 'then');
    `);
    const invoke = page.internals().invoke;
    await outcome(invoke('plugin:app|name', { a: 1 }, { headers: { 'X-A': '1' } }));
    page.native.schemeBlocked = true;
    await outcome(invoke('plugin:app|name', { b: 2 }, { headers: { 'X-B': '2' } }));
    // The calls went through with the key ...
    assert.deepEqual(page.native.calls.map((c) => c.road), ['scheme', 'channel']);
    // ... and nothing the page could hook was handed it.
    const seen = page.window.__seen;
    assert.ok(seen.length > 0, 'the hooks ran');
    const fnToString = page.run('Function.prototype.toString');
    const texts = reachableTexts(seen, fnToString);
    assert.deepEqual(texts.filter((t) => t.includes(KEY)), []);
  });
});

describe('start-up', () => {
  test('the bridge fills internals even when the marker did not run first', () => {
    const page = loadPage({ scripts: ['bridge.js'] });
    assert.equal(typeof page.internals().invoke, 'function');
  });

  test('the framework scripts add no globals but isVelmo and __VELMO_INTERNALS__', () => {
    const bare = loadPage({ scripts: [] });
    const before = new Set(Object.getOwnPropertyNames(bare.window));
    const page = loadPage({ scripts: FRAMEWORK });
    const added = Object.getOwnPropertyNames(page.window).filter((n) => !before.has(n));
    assert.deepEqual(added.sort(), ['__VELMO_INTERNALS__', 'isVelmo']);
  });
});
