// The page-API scripts in a fake web view: the __VELMO__ global, the command
// names and arguments that its members send, and the plugin members.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { FETCH_COMMAND, FRAMEWORK, PAGE_API, FakeElement, loadPage, flush, ok, fail } from './fake_window.mjs';

const plain = (value) => JSON.parse(JSON.stringify(value));

// The framework's command catalogue by manifest, as the build writes it
// (`kalvoren-tool commands`) to the file VELMO_COMMAND_CATALOGUE names.
const CATALOGUE_FILE = process.env.VELMO_COMMAND_CATALOGUE;
const CATALOGUE = CATALOGUE_FILE ? JSON.parse(readFileSync(CATALOGUE_FILE, 'utf8')) : {};
const commandKey = (manifest, command) => `plugin:${manifest.replace(/^core:/, '')}|${command}`;
const CATALOGUE_KEYS = new Set(
  Object.entries(CATALOGUE).flatMap(([manifest, { commands }]) => commands.map((c) => commandKey(manifest, c))),
);

const CORE_MEMBERS = ['app', 'core', 'dpi', 'event', 'image', 'menu', 'mocks', 'path', 'tray', 'webview', 'webviewWindow', 'window'];
const PLUGIN_MEMBERS = ['deepLink', 'opener', 'updater', 'windowState'];

describe('the page global', () => {
  test('__VELMO__ has the core members, then the plugin members, and no notifications member', () => {
    const page = loadPage();
    const api = page.window.__VELMO__;
    assert.deepEqual(Object.keys(api), [...CORE_MEMBERS, ...PLUGIN_MEMBERS]);
    assert.equal('notifications' in api, false);
    assert.deepEqual(
      ['invoke', 'transformCallback', 'Channel', 'addPluginListener', 'convertFileSrc', 'isVelmo'].filter(
        (name) => typeof api.core[name] !== 'function',
      ),
      [],
    );
    assert.equal(api.core.isVelmo(), true);
  });

  test('the global and its members cannot be replaced or removed', () => {
    const page = loadPage();
    const before = page.window.__VELMO__;
    for (const name of [...CORE_MEMBERS, ...PLUGIN_MEMBERS]) {
      const member = before[name];
      assert.throws(() => page.run(`'use strict'; __VELMO__.${name} = {}`), /read only|read-only|Cannot assign/, name);
      assert.throws(() => page.run(`'use strict'; delete __VELMO__.${name}`), /delete|Cannot/, name);
      assert.equal(before[name], member, name);
    }
    assert.throws(() => page.run(`'use strict'; window.__VELMO__ = {}`));
    assert.equal(page.window.__VELMO__, before);
  });

  test('the plugin scripts do nothing without __VELMO__', () => {
    for (const script of PAGE_API.slice(1)) {
      const bare = loadPage({ scripts: FRAMEWORK });
      const names = new Set(Object.getOwnPropertyNames(bare.window));
      const page = loadPage({ scripts: [...FRAMEWORK, script] });
      assert.equal(page.window.__VELMO__, undefined, script);
      assert.deepEqual(Object.getOwnPropertyNames(page.window).filter((n) => !names.has(n)), [], script);
      assert.deepEqual(Object.keys(page.internals()).sort(), Object.keys(bare.internals()).sort(), script);
      assert.deepEqual(page.native.calls, [], script);
    }
  });

  test('the core page API needs the framework scripts before it', () => {
    const page = loadPage({ scripts: ['marker.js', 'core_api.js', ...PAGE_API.slice(1)] });
    assert.equal(page.window.__VELMO__, undefined);
  });
});

// Calls every function, static method and instance method reachable from the
// page API (the mocks aside) with a couple of argument lists, and returns the
// commands that reached native code.
async function everyCommandSent(page) {
  const api = page.window.__VELMO__;
  const fnToString = page.run('Function.prototype.toString');
  const objectProto = page.run('Object.prototype');
  const noop = () => {};
  const ARGUMENT_LISTS = [['x', 'y', 'z'], ['x', noop, {}], []];
  // Generic: their command names are whatever plugin name the caller gives.
  const SKIP = new Set(['core.invoke', 'core.transformCallback', 'core.addPluginListener', 'core.PluginListener']);

  // A resolved function is the one that undoes a listener: call it too.
  const settle = (v) => {
    if (v && typeof v.then === 'function') {
      v.then((result) => (typeof result === 'function' ? settle(result()) : undefined)).then(undefined, () => {});
    }
  };
  const attempt = (fn) => {
    try {
      settle(fn());
    } catch {
      // Arguments that make no sense to the function; what was sent counts.
    }
  };
  const isClass = (fn) => /^class\b/.test(Reflect.apply(fnToString, fn, []));
  const methodNames = (proto) => {
    const names = new Set();
    for (let p = proto; p && p !== objectProto; p = Object.getPrototypeOf(p)) {
      for (const n of Object.getOwnPropertyNames(p)) if (n !== 'constructor') names.add(n);
    }
    return [...names];
  };

  for (const member of Object.keys(api)) {
    if (member === 'mocks') continue;
    for (const [name, value] of Object.entries(api[member])) {
      if (typeof value !== 'function' || SKIP.has(`${member}.${name}`)) continue;
      for (const args of ARGUMENT_LISTS) {
        if (!isClass(value)) {
          attempt(() => value(...args));
          continue;
        }
        for (const stat of Object.getOwnPropertyNames(value)) {
          if (typeof value[stat] === 'function') attempt(() => value[stat](...args));
        }
        let instance = null;
        attempt(() => (instance = new value(...args)));
        if (!instance) continue;
        for (const method of methodNames(Object.getPrototypeOf(instance))) {
          for (const methodArgs of ARGUMENT_LISTS) attempt(() => instance[method](...methodArgs));
        }
      }
    }
  }
  await flush(10);
  return new Set(page.native.commands().filter((c) => c !== FETCH_COMMAND));
}

describe('command names', { skip: CATALOGUE_FILE ? false : 'VELMO_COMMAND_CATALOGUE is not set' }, () => {
  test('every command the page scripts can send is a command of the catalogue', async () => {
    const page = loadPage();
    const sent = await everyCommandSent(page);
    const bar = new FakeElement({ 'data-velmo-drag-region': '' });
    page.document.press(bar, { detail: 1 });
    page.document.press(bar, { detail: 2 });
    await flush();
    for (const c of page.native.commands()) sent.add(c);
    assert.ok(sent.size > 150, `the walk reached the API (${sent.size} commands)`);
    assert.deepEqual([...sent].filter((c) => !CATALOGUE_KEYS.has(c)), []);
  });

  test('the page API reaches every catalogue command of its modules and plugins but those kept internal', async () => {
    const page = loadPage();
    const sent = await everyCommandSent(page);
    // Not page-API functions: the drag region sends internal_toggle_maximize;
    // listener registration goes through core.addPluginListener for any plugin;
    // the development tools toggle is the engine's own, and so is printing (a
    // page has window.print()).
    const INTERNAL = new Set([
      'plugin:window|internal_toggle_maximize',
      'plugin:webview|internal_toggle_devtools',
      'plugin:webview|print',
      'plugin:app|register_listener',
      'plugin:app|remove_listener',
    ]);
    const expected = [...CATALOGUE_KEYS].filter((k) => !k.startsWith('plugin:notifications|') && !INTERNAL.has(k));
    assert.deepEqual([...sent].sort(), expected.sort());
  });

  test('the core page API sends 158 framework commands, by module', async () => {
    const page = loadPage({ scripts: [...FRAMEWORK, 'core_api.js'] });
    const sent = await everyCommandSent(page);
    const byModule = {};
    for (const c of sent) {
      const module = c.slice('plugin:'.length, c.indexOf('|'));
      byModule[module] = (byModule[module] || 0) + 1;
    }
    const EXPECTED = { window: 77, menu: 22, webview: 16, app: 13, tray: 12, path: 8, image: 5, event: 4, resources: 1 };
    assert.deepEqual(byModule, EXPECTED);
    assert.equal(sent.size, 158);
  });
});

// Runs `call` against the API of a fresh page and gives the one call that
// reached native code as [command, arguments].
async function sentBy(call, answers = {}) {
  const page = loadPage();
  for (const [cmd, answer] of Object.entries(answers)) page.native.on(cmd, () => answer);
  await call(page.window.__VELMO__).catch(() => {});
  return page.native.calls.map((c) => [c.cmd, c.args]);
}

describe('arguments', () => {
  test('plugin members', async () => {
    // [call, the commands sent with their arguments]
    const CASES = [
      [(v) => v.opener.openUrl('https://kalvoren.app/x', 'firefox'), [['plugin:opener|open_url', { url: 'https://kalvoren.app/x', with: 'firefox' }]]],
      [(v) => v.opener.openUrl('mailto:a@b.example'), [['plugin:opener|open_url', { url: 'mailto:a@b.example' }]]],
      [(v) => v.opener.openPath('/tmp/a.txt'), [['plugin:opener|open_path', { path: '/tmp/a.txt' }]]],
      [(v) => v.opener.revealItemInDir('/tmp/a.txt'), [['plugin:opener|reveal_item_in_dir', { paths: ['/tmp/a.txt'] }]]],
      [(v) => v.opener.revealItemInDir(['/a', '/b']), [['plugin:opener|reveal_item_in_dir', { paths: ['/a', '/b'] }]]],
      [(v) => v.deepLink.getCurrent(), [['plugin:deep-link|get_current', {}]]],
      [(v) => v.deepLink.isRegistered('kalvoren'), [['plugin:deep-link|is_registered', { protocol: 'kalvoren' }]]],
      [(v) => v.deepLink.register('kalvoren'), [['plugin:deep-link|register', { protocol: 'kalvoren' }]]],
      [(v) => v.deepLink.unregister('kalvoren'), [['plugin:deep-link|unregister', { protocol: 'kalvoren' }]]],
      [(v) => v.windowState.saveWindowState(v.windowState.StateFlags.SIZE | v.windowState.StateFlags.POSITION), [['plugin:window-state|save_window_state', { flags: 3 }]]],
      [(v) => v.windowState.saveWindowState(), [['plugin:window-state|save_window_state', { flags: 63 }]]],
      [(v) => v.windowState.restoreState('splash', 4), [['plugin:window-state|restore_state', { label: 'splash', flags: 4 }]]],
      [(v) => v.windowState.restoreStateCurrent(v.windowState.StateFlags.FULLSCREEN), [['plugin:window-state|restore_state', { label: 'main', flags: 32 }]]],
      [(v) => v.windowState.filename(), [['plugin:window-state|filename', {}]]],
      [(v) => v.updater.check({ timeout: 30000 }), [['plugin:updater|check', { timeout: 30000 }]]],
    ];
    for (const [call, expected] of CASES) {
      assert.deepEqual(plain(await sentBy(call)), expected, call.toString());
    }
  });

  test('core members', async () => {
    const CASES = [
      [(v) => v.window.getCurrentWindow().setTitle('Inbox'), [['plugin:window|set_title', { label: 'main', value: 'Inbox' }]]],
      [(v) => v.window.getCurrentWindow().isMaximized(), [['plugin:window|is_maximized', { label: 'main' }]]],
      [(v) => v.window.getCurrentWindow().show(), [['plugin:window|show', { label: 'main' }]]],
      [(v) => v.window.getCurrentWindow().startDragging(), [['plugin:window|start_dragging', { label: 'main' }]]],
      [(v) => v.window.getCurrentWindow().setSize(new v.dpi.LogicalSize(800, 600)), [['plugin:window|set_size', { label: 'main', value: { Logical: { width: 800, height: 600 } } }]]],
      [(v) => v.window.getCurrentWindow().setPosition(new v.dpi.PhysicalPosition(5, 6)), [['plugin:window|set_position', { label: 'main', value: { Physical: { x: 5, y: 6 } } }]]],
      [(v) => v.window.getCurrentWindow().setMinSize(null), [['plugin:window|set_min_size', { label: 'main', value: null }]]],
      [(v) => v.window.monitorFromPoint(10, 20), [['plugin:window|monitor_from_point', { label: 'main', x: 10, y: 20 }]]],
      [(v) => new v.window.Window('second', { title: 'Two' }).created, [['plugin:window|create', { options: { title: 'Two', label: 'second' } }]]],
      [(v) => v.webview.getCurrentWebview().setZoom(1.5), [['plugin:webview|set_webview_zoom', { label: 'main', value: 1.5 }]]],
      [(v) => v.webview.getCurrentWebview().reparent('splash'), [['plugin:webview|reparent', { label: 'main', window: 'splash' }]]],
      [(v) => v.app.getVersion(), [['plugin:app|version', {}]]],
      [(v) => v.app.setTheme('dark'), [['plugin:app|set_app_theme', { theme: 'dark' }]]],
      [(v) => v.path.appDataDir(), [['plugin:path|resolve_directory', { directory: 14 }]]],
      [(v) => v.path.resolveResource('icons/a.png'), [['plugin:path|resolve_directory', { directory: 11, path: 'icons/a.png' }]]],
      [(v) => v.path.join('a', 'b', 'c'), [['plugin:path|join', { paths: ['a', 'b', 'c'] }]]],
      [(v) => v.path.basename('/a/b.txt', '.txt'), [['plugin:path|basename', { path: '/a/b.txt', ext: '.txt' }]]],
      [(v) => v.image.Image.fromPath('/a.png'), [['plugin:image|from_path', { path: '/a.png' }]]],
      [(v) => new v.core.Resource(4).close(), [['plugin:resources|close', { rid: 4 }]]],
      [(v) => v.tray.TrayIcon.getById('main-tray'), [['plugin:tray|get_by_id', { id: 'main-tray' }]]],
    ];
    for (const [call, expected] of CASES) {
      assert.deepEqual(plain(await sentBy(call)), expected, call.toString());
    }
  });

  test('a menu item carries its action as a channel; the action hears the item id', async () => {
    const page = loadPage();
    page.native.on('plugin:menu|new', () => ok([3, 'quit']));
    const chosen = [];
    const item = await page.window.__VELMO__.menu.MenuItem.new({ id: 'quit', text: 'Quit', action: (id) => chosen.push(id) });
    const [call] = page.native.calls;
    assert.equal(call.cmd, 'plugin:menu|new');
    assert.equal(call.args.kind, 'MenuItem');
    assert.deepEqual(call.args.options, { id: 'quit', text: 'Quit' });
    const channelId = Number(call.args.handler.replace('__CHANNEL__:', ''));
    page.native.sendToChannel(channelId, 0, 'quit');
    assert.deepEqual(chosen, ['quit']);
    assert.equal(item.rid, 3);
    await item.setText('Leave');
    assert.deepEqual(page.native.calls[1].args, { rid: 3, kind: 'MenuItem', text: 'Leave' });
  });
});

describe('answers', () => {
  test('sizes, positions and window lists become page objects', async () => {
    const page = loadPage();
    page.native.on('plugin:window|inner_size', () => ok({ width: 1600, height: 1200 }));
    page.native.on('plugin:window|outer_position', () => ok({ x: 10, y: 20 }));
    page.native.on('plugin:window|get_all_windows', () => ok(['splash', 'main']));
    page.native.on('plugin:window|current_monitor', () =>
      ok({ name: 'X', size: { width: 100, height: 50 }, position: { x: 0, y: 0 }, scaleFactor: 2 }),
    );
    const v = page.window.__VELMO__;
    const size = await v.window.getCurrentWindow().innerSize();
    assert.equal(size.type, 'Physical');
    assert.deepEqual(plain(size.toLogical(2)), { type: 'Logical', width: 800, height: 600 });
    assert.deepEqual(plain(await v.window.getCurrentWindow().outerPosition()), { type: 'Physical', x: 10, y: 20 });
    assert.deepEqual(plain((await v.window.getAllWindows()).map((w) => w.label)), ['splash', 'main']);
    assert.equal((await v.window.Window.getByLabel('splash')).label, 'splash');
    const monitor = await v.window.currentMonitor();
    assert.equal(monitor.size.toLogical(monitor.scaleFactor).width, 50);
  });

  test('updater: check gives an Update whose methods name it by its resource id', async () => {
    const page = loadPage();
    const metadata = { rid: 7, currentVersion: '0.1.1', version: '0.2.0', date: '2026-01-01', body: 'Fixes', rawJson: {} };
    page.native.on('plugin:updater|check', () => ok(metadata));
    const v = page.window.__VELMO__;
    const update = await v.updater.check();
    assert.equal(update.version, '0.2.0');
    assert.equal(update.currentVersion, '0.1.1');
    const events = [];
    await update.download((e) => events.push(e), { timeout: 5 });
    const download = page.native.calls.at(-1);
    assert.equal(download.cmd, 'plugin:updater|download');
    assert.equal(download.args.rid, 7);
    assert.equal(download.args.timeout, 5);
    assert.match(download.args.onEvent, /^__CHANNEL__:\d+$/);
    page.native.sendToChannel(Number(download.args.onEvent.split(':')[1]), 0, { event: 'Started', data: { contentLength: 10 } });
    assert.deepEqual(plain(events), [{ event: 'Started', data: { contentLength: 10 } }]);
    await update.install();
    await update.downloadAndInstall(() => {});
    await update.close();
    assert.deepEqual(
      page.native.calls.slice(-3).map((c) => [c.cmd, c.args.rid]),
      [
        ['plugin:updater|install', 7],
        ['plugin:updater|download_and_install', 7],
        ['plugin:resources|close', 7],
      ],
    );
  });

  test('updater: no update is null', async () => {
    const page = loadPage();
    assert.equal(await page.window.__VELMO__.updater.check(), null);
  });

  test('deepLink.onOpenUrl hands each new-url event\'s addresses to the handler', async () => {
    const page = loadPage();
    page.native.on('plugin:event|listen', () => ok(2));
    const opened = [];
    const stop = await page.window.__VELMO__.deepLink.onOpenUrl((urls) => opened.push(plain(urls)));
    const [listen] = page.native.calls;
    assert.equal(listen.args.event, 'deep-link://new-url');
    assert.deepEqual(listen.args.target, { kind: 'Any' });
    page.native.runCallback(listen.args.handler, { event: 'deep-link://new-url', id: 2, payload: ['kalvoren://open/1'] });
    assert.deepEqual(opened, [['kalvoren://open/1']]);
    await stop();
    assert.deepEqual(page.native.calls.at(-1).args, { event: 'deep-link://new-url', eventId: 2 });
  });
});

describe('addPluginListener', () => {
  // [answer of register_listener, answer of registerListener, commands sent, resolves]
  const CASES = [
    [ok(), null, ['plugin:notifications|register_listener'], true],
    [fail('unknown'), ok(), ['plugin:notifications|register_listener', 'plugin:notifications|registerListener'], true],
    [fail('unknown'), fail('also unknown'), ['plugin:notifications|register_listener', 'plugin:notifications|registerListener'], false],
  ];
  for (const [first, second, commands, resolves] of CASES) {
    test(`${commands.length} call(s), ${resolves ? 'registered' : 'refused'}`, async () => {
      const page = loadPage();
      page.native.on('plugin:notifications|register_listener', () => first);
      page.native.on('plugin:notifications|registerListener', () => second);
      const heard = [];
      const before = page.internals().callbacks.size;
      const registration = page.window.__VELMO__.core.addPluginListener('notifications', 'notificationClicked', (e) =>
        heard.push(plain(e)),
      );
      if (!resolves) {
        await assert.rejects(registration, (e) => e === 'also unknown');
        assert.equal(page.internals().callbacks.size, before, 'the channel is dropped');
        assert.deepEqual(page.native.commands(), commands);
        return;
      }
      const listener = await registration;
      assert.deepEqual(page.native.commands(), commands);
      for (const call of page.native.calls) {
        assert.deepEqual(Object.keys(call.args), ['event', 'handler']);
        assert.equal(call.args.event, 'notificationClicked');
        assert.equal(call.args.handler, `__CHANNEL__:${listener.channelId}`);
      }
      page.native.sendToChannel(listener.channelId, 0, { data: { href: '/inbox' } });
      assert.deepEqual(heard, [{ data: { href: '/inbox' } }]);
      await listener.unregister();
      assert.deepEqual(page.native.calls.at(-1).cmd, 'plugin:notifications|remove_listener');
      assert.deepEqual(page.native.calls.at(-1).args, { event: 'notificationClicked', channelId: listener.channelId });
    });
  }
});

describe('convertFileSrc and mocks', () => {
  test('file addresses on this platform and on Windows', () => {
    const linux = loadPage();
    assert.equal(linux.window.__VELMO__.core.convertFileSrc('/home/a b/c.png'), 'asset://localhost/%2Fhome%2Fa%20b%2Fc.png');
    assert.equal(linux.window.__VELMO__.core.convertFileSrc('/x', 'stream'), 'stream://localhost/%2Fx');
    const windows = loadPage({ platform: 'windows' });
    assert.equal(windows.window.__VELMO__.core.convertFileSrc('C:\\a.png'), 'http://asset.localhost/C%3A%5Ca.png');
  });

  test('mockIPC answers in place of native code until clearMocks', async () => {
    const page = loadPage();
    const v = page.window.__VELMO__;
    v.mocks.mockIPC((cmd, args) => (cmd === 'plugin:app|name' ? 'Mocked' : args));
    v.mocks.mockWindows('other');
    assert.equal(await v.app.getName(), 'Mocked');
    assert.equal(v.window.getCurrentWindow().label, 'other');
    assert.equal(page.native.calls.length, 0);
    v.mocks.clearMocks();
    assert.equal(await v.app.getName(), null);
    assert.equal(v.window.getCurrentWindow().label, 'main');
    assert.deepEqual(page.native.commands(), ['plugin:app|name']);
  });
});

describe('with the desktop page script of the main window', () => {
  test('its notification click listener registers through addPluginListener', async () => {
    const page = loadPage({
      globals: {
        location: { host: 'kalvoren.app', href: 'https://kalvoren.app/' },
        navigator: { platform: 'Linux x86_64' },
      },
    });
    const script = readFileSync(new URL('../../../pages/desktop_page_script.js', import.meta.url), 'utf8');
    page.run(script.replaceAll('@KALVOREN_SERVICE_HOST@', 'kalvoren.app'));
    await flush();
    const [register, activate] = page.native.calls;
    assert.equal(register.cmd, 'plugin:notifications|register_listener');
    assert.equal(register.args.event, 'notificationClicked');
    assert.match(register.args.handler, /^__CHANNEL__:\d+$/);
    assert.deepEqual([activate.cmd, activate.args], ['plugin:notifications|set_click_listener_active', { active: true }]);
  });
});
