// The framework's start-up script in a fake web view: page channels and their
// fetch road, event listeners, and the drag region.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { FETCH_COMMAND, FakeElement, loadPage, flush, ok, fail } from './fake_window.mjs';

const plain = (value) => JSON.parse(JSON.stringify(value));

function channelOf(page) {
  const received = [];
  const channel = new (page.internals().Channel)((message) => received.push(message));
  return { channel, received };
}

describe('channels', () => {
  test('messages reach the handler in index order, whatever order they arrive in', async () => {
    const page = loadPage();
    const { channel, received } = channelOf(page);
    // [index sent, messages handed on after it]
    const STEPS = [
      [2, []],
      [0, ['m0']],
      [3, ['m0']],
      [1, ['m0', 'm1', 'm2', 'm3']],
      [4, ['m0', 'm1', 'm2', 'm3', 'm4']],
    ];
    for (const [index, expected] of STEPS) {
      page.native.sendToChannel(channel.id, index, `m${index}`);
      await flush();
      assert.deepEqual(received, expected, `after index ${index}`);
    }
  });

  test('repeated, stale and malformed messages are ignored', async () => {
    const page = loadPage();
    const { channel, received } = channelOf(page);
    const run = (data) => page.internals().runCallback(channel.id, data);
    run({ index: 0, message: 'a' });
    run({ index: 0, message: 'again' });
    run({ index: 2, message: 'c' });
    run({ index: 2, message: 'c again' });
    for (const bad of [null, 'text', {}, { index: '1', message: 'x' }, { index: 1.5, message: 'x' }, { index: -1 }]) {
      run(bad);
    }
    run({ index: 1, message: 'b' });
    await flush();
    assert.deepEqual(received, ['a', 'b', 'c']);
  });

  test('a large message is fetched once through the bridge and keeps its place in the order', async () => {
    const page = loadPage();
    const { channel, received } = channelOf(page);
    const big = { text: 'x'.repeat(9000) };
    page.native.sendToChannel(channel.id, 0, big, { large: true });
    page.native.sendToChannel(channel.id, 1, 'small');
    await flush();
    assert.deepEqual(plain(received), [big, 'small']);
    const fetches = page.native.calls.filter((c) => c.cmd === FETCH_COMMAND);
    assert.equal(fetches.length, 1);
    assert.equal(fetches[0].headers['velmo-channel-id'], '1');
    assert.deepEqual(fetches[0].args, {});
    assert.equal(page.native.held.size, 0, 'the native side dropped it after the fetch');
  });

  test('the fetch road works over the message channel too', async () => {
    const page = loadPage({ fetch: false });
    const { channel, received } = channelOf(page);
    page.native.sendToChannel(channel.id, 0, [1, 2, 3], { large: true });
    await flush();
    assert.deepEqual(plain(received), [[1, 2, 3]]);
    assert.equal(page.native.calls[0].road, 'channel');
    assert.equal(page.native.calls[0].headers['velmo-channel-id'], '1');
  });

  test('a message that cannot be fetched is reported and skipped; later ones still arrive', async () => {
    const page = loadPage();
    const { channel, received } = channelOf(page);
    page.internals().runCallback(channel.id, { index: 0, fetch: 404 });
    page.native.sendToChannel(channel.id, 1, 'after');
    await flush();
    assert.deepEqual(received, ['after']);
    assert.equal(page.consoleErrors.length, 1);
    assert.match(String(page.consoleErrors[0][0]), /channel message 0/);
  });

  test('a handler that throws does not hold back the messages after it', async () => {
    const page = loadPage();
    const received = [];
    const channel = new (page.internals().Channel)((m) => {
      received.push(m);
      if (m === 'first') throw new Error('handler failed');
    });
    page.native.sendToChannel(channel.id, 1, 'second');
    page.native.sendToChannel(channel.id, 0, 'first');
    await flush();
    assert.deepEqual(received, ['first', 'second']);
    assert.equal(page.consoleErrors.length, 1);
  });

  test('a channel goes to native code as "__CHANNEL__:<id>"', async () => {
    const page = loadPage();
    const { channel } = channelOf(page);
    await page.internals().invoke('plugin:updater|download', { onEvent: channel });
    assert.deepEqual(page.native.calls[0].args, { onEvent: `__CHANNEL__:${channel.id}` });
  });
});

describe('events', () => {
  test('listen, delivery, unlisten', async () => {
    const page = loadPage();
    page.native.on('plugin:event|listen', () => ok(5));
    const received = [];
    const unlisten = await page.window.__VELMO__.event.listen('ready', (e) => received.push(plain(e)));
    const listenCall = page.native.calls[0];
    assert.equal(listenCall.cmd, 'plugin:event|listen');
    assert.deepEqual(Object.keys(listenCall.args), ['event', 'target', 'handler']);
    assert.equal(listenCall.args.event, 'ready');
    assert.deepEqual(listenCall.args.target, { kind: 'Any' });
    const handler = listenCall.args.handler;
    assert.ok(Number.isInteger(handler));

    page.native.runCallback(handler, { event: 'ready', id: 5, payload: { a: 1 } });
    page.native.runCallback(handler, { event: 'ready', id: 5, payload: 2 });
    assert.deepEqual(received, [
      { event: 'ready', id: 5, payload: { a: 1 } },
      { event: 'ready', id: 5, payload: 2 },
    ]);

    await unlisten();
    assert.deepEqual(page.native.calls[1], {
      road: 'scheme',
      cmd: 'plugin:event|unlisten',
      args: { event: 'ready', eventId: 5 },
      headers: page.native.calls[1].headers,
    });
    page.native.runCallback(handler, { event: 'ready', id: 5, payload: 3 });
    assert.equal(received.length, 2, 'nothing after unlisten');
    assert.equal(page.internals().callbacks.has(handler), false);
  });

  test('targets of listen', async () => {
    const page = loadPage();
    const api = page.window.__VELMO__;
    const current = api.window.getCurrentWindow();
    // [how the listener is added, the target sent]
    const CASES = [
      [() => api.event.listen('e', () => {}), { kind: 'Any' }],
      [() => api.event.listen('e', () => {}, { target: 'main' }), { kind: 'AnyLabel', label: 'main' }],
      [() => api.event.listen('e', () => {}, { target: { kind: 'App' } }), { kind: 'App' }],
      [() => current.listen('e', () => {}), { kind: 'Window', label: 'main' }],
      [() => api.webview.getCurrentWebview().listen('e', () => {}), { kind: 'Webview', label: 'main' }],
      [() => api.webviewWindow.getCurrentWebviewWindow().listen('e', () => {}), { kind: 'WebviewWindow', label: 'main' }],
    ];
    for (const [add, target] of CASES) {
      page.native.calls.length = 0;
      await add();
      assert.deepEqual(page.native.calls[0].args.target, target);
    }
  });

  test('emit and emitTo payloads', async () => {
    const page = loadPage();
    const { event } = page.window.__VELMO__;
    await event.emit('saved', { id: 3 });
    await event.emitTo('main', 'saved', [1]);
    await event.emitTo({ kind: 'Window', label: 'splash' }, 'saved');
    await event.emit('bare');
    assert.deepEqual(
      page.native.calls.map((c) => [c.cmd, c.args]),
      [
        ['plugin:event|emit', { event: 'saved', payload: { id: 3 } }],
        ['plugin:event|emit_to', { target: { kind: 'AnyLabel', label: 'main' }, event: 'saved', payload: [1] }],
        ['plugin:event|emit_to', { target: { kind: 'Window', label: 'splash' }, event: 'saved' }],
        ['plugin:event|emit', { event: 'bare' }],
      ],
    );
  });

  test('once delivers the first event only and then unlistens', async () => {
    const page = loadPage();
    page.native.on('plugin:event|listen', () => ok(9));
    const received = [];
    await page.window.__VELMO__.event.once('tick', (e) => received.push(e.payload));
    const handler = page.native.calls[0].args.handler;
    page.native.runCallback(handler, { event: 'tick', id: 9, payload: 1 });
    page.native.runCallback(handler, { event: 'tick', id: 9, payload: 2 });
    await flush();
    assert.deepEqual(received, [1]);
    assert.deepEqual(page.native.commands(), ['plugin:event|listen', 'plugin:event|unlisten']);
  });

  test('a refused listen rejects and leaves no callback behind', async () => {
    const page = loadPage();
    page.native.on('plugin:event|listen', () => fail('Command plugin:event|listen not allowed by ACL'));
    const before = page.internals().callbacks.size;
    await assert.rejects(page.window.__VELMO__.event.listen('e', () => {}), (e) => e === 'Command plugin:event|listen not allowed by ACL');
    assert.equal(page.internals().callbacks.size, before);
  });
});

describe('drag region', () => {
  const ATTRIBUTE = 'data-velmo-drag-region';
  const region = () => new FakeElement({ [ATTRIBUTE]: '' });

  test('presses', async () => {
    const bar = region();
    // [element pressed, presses as {button, detail}, commands sent]
    const CASES = [
      ['main button on the element', bar, [{ button: 0, detail: 1 }], ['plugin:window|start_dragging']],
      [
        'double press on the element',
        bar,
        [{ button: 0, detail: 1 }, { button: 0, detail: 2 }],
        ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize'],
      ],
      ['child of the element', new FakeElement({}, bar), [{ button: 0, detail: 1 }], []],
      ['child double press', new FakeElement({ class: 'logo' }, bar), [{ button: 0, detail: 2 }], []],
      ['attribute with a value', new FakeElement({ [ATTRIBUTE]: 'true' }), [{ button: 0, detail: 1 }], []],
      ['attribute "false"', new FakeElement({ [ATTRIBUTE]: 'false' }), [{ button: 0, detail: 2 }], []],
      ['other attribute only', new FakeElement({ 'data-drag-region': '' }), [{ button: 0, detail: 1 }], []],
      ['middle button', bar, [{ button: 1, detail: 1 }], []],
      ['secondary button', bar, [{ button: 2, detail: 1 }], []],
      ['secondary double press', bar, [{ button: 2, detail: 2 }], []],
      ['no element', null, [{ button: 0, detail: 1 }], []],
    ];
    for (const [name, element, presses, expected] of CASES) {
      const page = loadPage();
      for (const press of presses) page.document.press(element, press);
      await flush();
      assert.deepEqual(page.native.commands(), expected, name);
      for (const call of page.native.calls) assert.deepEqual(call.args, { label: 'main' }, name);
    }
  });

  test('the window label sent is that of the web view\'s window', async () => {
    const page = loadPage({ windowLabel: 'splash', webviewLabel: 'splash' });
    page.document.press(region());
    await flush();
    assert.deepEqual(page.native.calls[0].args, { label: 'splash' });
  });

  test('a refused press is not an unhandled rejection of the page', async () => {
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      const page = loadPage();
      page.native.on('plugin:window|start_dragging', () => fail('Command plugin:window|start_dragging not allowed by ACL'));
      page.document.press(region());
      await flush();
      assert.deepEqual(page.native.commands(), ['plugin:window|start_dragging']);
      await new Promise((r) => setTimeout(r, 10));
      assert.deepEqual(unhandled, []);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });
});
