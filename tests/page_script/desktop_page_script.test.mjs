// The desktop page script of the main window, run in a fake document.
import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  PLACEHOLDER,
  Watched,
  NATIVE_OPEN,
  NativeNotification,
  scriptSource,
  loadPage,
  loadSettledPage,
  makeVelmo,
  ok,
  fail,
  pending,
  flush,
} from './fake_page.mjs';

const SERVICE_HOSTS = ['kalvoren.app', 'kalvoren.test'];

// What reaches the plugin: the bridge sends the arguments as JSON.
const wire = (value) => JSON.parse(JSON.stringify(value));

const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(reason));
beforeEach(() => {
  unhandled.length = 0;
});

describe('script text', () => {
  const text = scriptSource();
  const lines = text.split('\r\n');

  test('every line ends in CR LF, the last one too', () => {
    assert.equal(text.replaceAll('\r\n', '').search(/[\r\n]/), -1);
    assert.ok(text.endsWith('\r\n'));
  });

  test('indented with tabs only', () => {
    const spaced = lines.filter((l) => /^ /.test(l));
    assert.deepEqual(spaced, []);
  });

  test('three comment lines, then one function expression called at once', () => {
    assert.ok(lines.slice(0, 3).every((l) => l.startsWith('//')));
    assert.equal(lines[3], '(function () {');
    assert.deepEqual(lines.slice(-2), ['})();', '']);
  });

  test('the service host is a build-time placeholder', () => {
    assert.equal(text.split(PLACEHOLDER).length - 1, 1);
  });
});

describe('host check', () => {
  // [location of the document, runs for the service host "kalvoren.app", runs for "kalvoren.test"]
  const CASES = [
    ['https://kalvoren.app/inbox', true, false],
    ['http://kalvoren.app/', true, false],
    ['https://www.kalvoren.app/', true, false],
    ['http://kalvoren.test/login', false, true],
    ['http://www.kalvoren.test/', false, true],
    ['https://kalvoren.app:8443/', false, false],
    ['http://kalvoren.test:8080/', false, false],
    ['https://www.kalvoren.app:8443/', false, false],
    ['https://app.kalvoren.app/', false, false],
    ['https://www.www.kalvoren.app/', false, false],
    ['https://evilkalvoren.app/', false, false],
    ['https://kalvoren.app.evil.example/', false, false],
    ['https://kalvorenxapp/', false, false],
    ['http://localhost/', true, true],
    ['http://localhost:5177/', true, true],
    ['https://localhost:9999/x', true, true],
    ['http://localhost.evil.example/', false, false],
    ['http://evil-localhost/', false, false],
    ['http://127.0.0.1/', true, true],
    ['http://127.0.0.1:8080/', true, true],
    ['http://127.0.0.10/', false, false],
    ['http://127.0.0.2/', false, false],
    ['http://127.0.0.1.nip.io/', false, false],
    ['http://127a0b0c1:80/', false, false],
    ['http://[::1]:5177/', false, false],
    ['https://accounts.google.com/signin', false, false],
    ['data:text/html;base64,PGgxPk9mZmxpbmU8L2gxPg==', false, false],
    ['about:blank', false, false],
  ];

  for (const [i, serviceHost] of SERVICE_HOSTS.entries()) {
    for (const row of CASES) {
      const [url] = row;
      const runs = row[i + 1];
      test(`${url} with service host ${serviceHost}: ${runs ? 'runs' : 'left alone'}`, () => {
        const page = loadPage({ url, serviceHost });
        if (runs) {
          // Only these globals are touched; everything else stays inside the function.
          assert.deepEqual(page.changed, ['Notification', '__KALVOREN_DESKTOP__', '__KALVOREN_PLATFORM__', 'open']);
          assert.equal(page.window.__KALVOREN_DESKTOP__, true);
          assert.equal(page.document.documentElement.dataset.desktop, '1');
          assert.equal(page.document.listeners.length, 1);
          assert.equal(page.velmo.listeners.length, 1);
        } else {
          assert.deepEqual(page.changed, []);
          assert.equal(page.window.open, NATIVE_OPEN);
          assert.equal(page.window.Notification, NativeNotification);
          assert.deepEqual(page.document.documentElement.dataset, {});
          assert.deepEqual(page.document.listeners, []);
          assert.deepEqual(page.velmo.calls, []);
          assert.deepEqual(page.velmo.listeners, []);
        }
      });
    }
  }

  test('an empty service host does not let host-less pages through', () => {
    const page = loadPage({ url: 'data:text/html,x', serviceHost: '' });
    assert.deepEqual(page.changed, []);
  });
});

describe('desktop marks', () => {
  // [navigator.platform, platform value, --titlebar]
  const CASES = [
    ['Win32', 'win', '0px'],
    ['Linux x86_64', 'win', '0px'],
    ['', 'win', '0px'],
    [undefined, 'win', '0px'],
    ['MacIntel', 'mac', '38px'],
    ['iPhone', 'win', '0px'],
  ];
  for (const [platform, value, titlebar] of CASES) {
    test(`navigator.platform ${JSON.stringify(platform)}`, () => {
      const page = loadPage({ platform });
      assert.equal(page.window.__KALVOREN_PLATFORM__, value);
      assert.deepEqual({ ...page.document.documentElement.dataset }, { desktop: '1', platform: value });
      assert.deepEqual({ ...page.document.documentElement.style.props }, { '--titlebar': titlebar });
    });
  }

  test('without a document element the marks wait for DOMContentLoaded', () => {
    const page = loadPage({ root: false, platform: 'MacIntel' });
    assert.equal(page.window.__KALVOREN_DESKTOP__, true);
    page.document.createRoot();
    assert.deepEqual({ ...page.document.documentElement.dataset }, {});
    page.document.fire('DOMContentLoaded');
    assert.deepEqual({ ...page.document.documentElement.dataset }, { desktop: '1', platform: 'mac' });
    assert.deepEqual({ ...page.document.documentElement.style.props }, { '--titlebar': '38px' });
  });
});

describe('new-window links', () => {
  // [anchor attributes, click on a child of the anchor, keys, navigation or null]
  const BLANK = { target: '_blank' };
  const CASES = [
    [{ ...BLANK, href: 'https://partner.example/page' }, false, {}, 'https://partner.example/page'],
    [{ ...BLANK, href: 'http://kalvoren.app/a' }, false, {}, 'http://kalvoren.app/a'],
    [{ ...BLANK, href: '/settings?tab=1' }, false, {}, 'https://kalvoren.app/settings?tab=1'],
    [{ ...BLANK, href: 'team' }, true, {}, 'https://kalvoren.app/team'],
    [{ ...BLANK, href: 'HTTPS://Partner.Example/' }, false, {}, 'https://partner.example/'],
    [{ ...BLANK, href: 'https://partner.example/' }, false, { ctrlKey: true }, 'https://partner.example/'],
    [{ ...BLANK, href: 'https://partner.example/' }, false, { shiftKey: true }, 'https://partner.example/'],
    [{ ...BLANK, href: 'https://partner.example/' }, false, { metaKey: true, altKey: true }, 'https://partner.example/'],
    [{ ...BLANK, href: 'https://partner.example/' }, false, { button: 1 }, 'https://partner.example/'],
    [{ ...BLANK, href: 'mailto:help@kalvoren.app' }, false, {}, null],
    [{ ...BLANK, href: 'tel:+15550100' }, false, {}, null],
    [{ ...BLANK, href: 'mailto:help@kalvoren.app?body=https://kalvoren.app/x' }, false, {}, null],
    [{ ...BLANK, href: 'javascript:alert(1)' }, false, {}, null],
    [{ ...BLANK, href: 'ftp://files.example/' }, false, {}, null],
    [{ ...BLANK }, false, {}, null],
    [{ target: '_self', href: 'https://partner.example/' }, false, {}, null],
    [{ href: 'https://partner.example/' }, false, { ctrlKey: true }, null],
  ];
  for (const [attrs, onChild, keys, navigation] of CASES) {
    const name = `${JSON.stringify(attrs)}${onChild ? ' (on a child)' : ''} ${JSON.stringify(keys)}`;
    test(name, () => {
      const page = loadPage();
      const a = page.document.element('a', attrs);
      const target = onChild ? page.document.element('span', {}, a) : a;
      const event = page.document.click(target, keys);
      assert.equal(event.defaultPrevented, navigation !== null);
      assert.deepEqual(page.navigations, navigation === null ? [] : [navigation]);
      assert.equal(event.propagationStopped, false);
    });
  }

  test('a page handler that stops the click on its way up does not keep the window from navigating', () => {
    const page = loadPage();
    const card = page.document.element('div');
    card.addEventListener('click', (e) => e.stopPropagation());
    const event = page.document.click(page.document.element('a', { target: '_blank', href: '/report' }, card));
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(page.navigations, ['https://kalvoren.app/report']);
  });

  test('a bubble-phase handler on the window, like the opener\'s, sees the default prevented', () => {
    const page = loadPage();
    const seen = [];
    page.window.addEventListener('click', (e) => seen.push(e.defaultPrevented));
    page.document.click(page.document.element('a', { target: '_blank', href: 'https://partner.example/' }));
    page.document.click(page.document.element('a', { target: '_blank', href: 'mailto:help@kalvoren.app' }));
    assert.deepEqual(seen, [true, false]);
  });

  test('targets without closest are ignored', () => {
    const page = loadPage();
    for (const target of [null, {}, { nodeType: 3 }]) {
      const event = page.document.click(target);
      assert.equal(event.defaultPrevented, false);
    }
    assert.deepEqual(page.navigations, []);
  });
});

describe('window.open', () => {
  // [arguments, navigation or null]
  const CASES = [
    [[], null],
    [[''], null],
    [[undefined, '_blank'], null],
    [[null], null],
    [['https://elsewhere.example/'], 'https://elsewhere.example/'],
    [['/billing', 'billing', 'popup'], '/billing'],
    [[new URL('https://kalvoren.app/x?y=1')], 'https://kalvoren.app/x?y=1'],
    [[42], '42'],
  ];
  for (const [args, navigation] of CASES) {
    test(`open(${args.map((a) => JSON.stringify(a) ?? 'undefined').join(', ')})`, () => {
      const page = loadPage();
      assert.equal(page.window.open(...args), null);
      assert.deepEqual(page.navigations, navigation === null ? [] : [navigation]);
    });
  }
});

describe('Notification permission', () => {
  // [answers of the plugin, requestPermission result, commands invoked]
  const GRANTED = 'plugin:notifications|is_permission_granted';
  const REQUEST = 'plugin:notifications|request_permission';
  const CASES = [
    [{ [GRANTED]: ok(true) }, 'granted', [GRANTED]],
    [{ [GRANTED]: ok(1) }, 'granted', [GRANTED]],
    [{ [GRANTED]: ok(false), [REQUEST]: ok('granted') }, 'granted', [GRANTED, REQUEST]],
    [{ [GRANTED]: ok(false), [REQUEST]: ok('denied') }, 'denied', [GRANTED, REQUEST]],
    [{ [GRANTED]: ok(null), [REQUEST]: ok('default') }, 'default', [GRANTED, REQUEST]],
    [{ [GRANTED]: ok(false), [REQUEST]: ok('GRANTED') }, 'GRANTED', [GRANTED, REQUEST]],
    [{ [GRANTED]: fail('Command plugin:notifications|is_permission_granted not allowed by ACL') }, 'denied', [GRANTED]],
    [{ [GRANTED]: ok(false), [REQUEST]: fail('refused') }, 'denied', [GRANTED, REQUEST]],
  ];
  for (const [answers, result, commands] of CASES) {
    test(`${commands.join(' then ')} -> ${result}`, async () => {
      const page = await loadSettledPage({ velmo: makeVelmo({ answers }) });
      assert.equal(await page.window.Notification.requestPermission(), result);
      assert.deepEqual(page.velmo.commands(), commands);

      // A notification is sent only when the answer is exactly "granted".
      page.velmo.calls.length = 0;
      new page.window.Notification('t');
      await flush();
      assert.equal(page.velmo.commands().includes('plugin:notifications|notify'), result === 'granted');
      assert.deepEqual(unhandled, []);
    });
  }

  test('permission reads "granted" whatever the plugin answers', () => {
    const page = loadPage({ velmo: makeVelmo({ answers: { [GRANTED]: ok(false), [REQUEST]: ok('denied') } }) });
    assert.equal(page.window.Notification.permission, 'granted');
    assert.equal(loadPage({ velmo: null }).window.Notification.permission, 'granted');
  });

  test('without the page API: "denied" and nothing shown', async () => {
    const page = loadPage({ velmo: null });
    assert.equal(await page.window.Notification.requestPermission(), 'denied');
    const n = new page.window.Notification('t', { body: 'b' });
    assert.deepEqual(Object.keys(n), []);
  });
});

describe('Notification payload', () => {
  const NOTIFY = 'plugin:notifications|notify';
  const sent = (velmo) => velmo.calls.filter((c) => c.cmd === NOTIFY).map((c) => wire(c.args));

  // [constructor arguments, payload as sent]
  const CASES = [
    [[], { id: 1 }],
    [['Hello'], { id: 1, title: 'Hello' }],
    [[42, { body: 7 }], { id: 1, title: 42, body: 7 }],
    [['New message', { body: 'From Ana' }], { id: 1, title: 'New message', body: 'From Ana' }],
    [
      ['New message', { body: 'From Ana', data: { href: '/inbox/7' } }],
      { id: 1, title: 'New message', body: 'From Ana', extra: { href: '/inbox/7' } },
    ],
    [['<b> & co', { data: { href: 12 } }], { id: 1, title: '<b> & co', extra: { href: '12' } }],
    [['t', { data: { href: new URL('https://kalvoren.app/a') } }], { id: 1, title: 't', extra: { href: 'https://kalvoren.app/a' } }],
    [['t', { data: { href: '' } }], { id: 1, title: 't' }],
    [['t', { data: { href: 0 } }], { id: 1, title: 't' }],
    [['t', { data: null }], { id: 1, title: 't' }],
    [['t', { data: 'x' }], { id: 1, title: 't' }],
    [['t', null], { id: 1, title: 't' }],
  ];
  for (const [args, payload] of CASES) {
    test(`new Notification(${args.map((a) => JSON.stringify(a)).join(', ')})`, async () => {
      const page = loadPage();
      new page.window.Notification(...args);
      await flush();
      assert.deepEqual(sent(page.velmo), [{ options: payload }]);
    });
  }

  test('no body key when the constructor got no options', async () => {
    const page = loadPage();
    new page.window.Notification('t');
    await flush();
    const call = page.velmo.calls.find((c) => c.cmd === NOTIFY);
    assert.equal('body' in call.args.options, false);
    assert.equal('extra' in call.args.options, false);
  });

  test('the title is passed on as given', async () => {
    const page = loadPage();
    const title = { toString: () => 'x' };
    new page.window.Notification(title);
    await flush();
    assert.equal(page.velmo.calls.find((c) => c.cmd === NOTIFY).args.options.title, title);
  });

  test('ids count per document, also for notifications not shown', async () => {
    const answers = { 'plugin:notifications|is_permission_granted': ok(true) };
    const velmo = makeVelmo({ answers });
    const page = loadPage({ velmo });
    new page.window.Notification('a');
    answers['plugin:notifications|is_permission_granted'] = ok(false);
    answers['plugin:notifications|request_permission'] = ok('denied');
    new page.window.Notification('b');
    answers['plugin:notifications|is_permission_granted'] = ok(true);
    new page.window.Notification('c');
    await flush();
    assert.deepEqual(
      sent(velmo).map((p) => [p.options.id, p.options.title]),
      [
        [1, 'a'],
        [3, 'c'],
      ],
    );

    // The next document starts again at 1.
    const next = loadPage({ velmo });
    new next.window.Notification('d');
    await flush();
    assert.deepEqual(sent(velmo).at(-1).options, { id: 1, title: 'd' });
  });

  test('the page API is looked up on every use', async () => {
    const velmo = makeVelmo();
    const page = loadPage({ velmo: null });
    new page.window.Notification('before');
    page.window.__VELMO__ = velmo.api;
    new page.window.Notification('after');
    await flush();
    assert.deepEqual(sent(velmo), [{ options: { id: 1, title: 'after' } }]);
    assert.equal(await page.window.Notification.requestPermission(), 'granted');
  });

  test('a failed notify is ignored and the next one still goes out', async () => {
    const answers = { [NOTIFY]: fail('toast failed') };
    const page = loadPage({ velmo: makeVelmo({ answers }) });
    new page.window.Notification('a');
    await flush();
    answers[NOTIFY] = ok();
    new page.window.Notification('b');
    await flush();
    assert.deepEqual(
      sent(page.velmo).map((p) => p.options.id),
      [1, 2],
    );
    assert.deepEqual(unhandled, []);
  });

  test('the page API gone between the permission and notify: nothing sent, nothing thrown', async () => {
    let resolve;
    const answers = { 'plugin:notifications|is_permission_granted': () => new Watched((r) => (resolve = r)) };
    const page = await loadSettledPage({ velmo: makeVelmo({ answers }) });
    new page.window.Notification('a');
    delete page.window.__VELMO__;
    resolve(true);
    await flush();
    assert.deepEqual(sent(page.velmo), []);
    assert.deepEqual(unhandled, []);
  });
});

describe('notification clicks', () => {
  const ACTIVE = 'plugin:notifications|set_click_listener_active';

  test('registered once the document is past loading, then switched on', async () => {
    const page = loadPage();
    assert.deepEqual(
      page.velmo.listeners.map((l) => [l.plugin, l.event]),
      [['notifications', 'notificationClicked']],
    );
    await flush();
    assert.deepEqual(
      page.velmo.calls.map((c) => [c.cmd, wire(c.args)]),
      [[ACTIVE, { active: true }]],
    );
  });

  test('while loading, registered at DOMContentLoaded', async () => {
    const page = loadPage({ readyState: 'loading' });
    assert.deepEqual(page.velmo.listeners, []);
    page.document.fire('DOMContentLoaded');
    assert.equal(page.velmo.listeners.length, 1);
    await flush();
    assert.deepEqual(page.velmo.commands(), [ACTIVE]);
  });

  test('no page API when the listener would start: no listener', async () => {
    const page = loadPage({ readyState: 'loading' });
    delete page.window.__VELMO__;
    page.document.fire('DOMContentLoaded');
    await flush();
    assert.deepEqual(page.velmo.listeners, []);
    assert.deepEqual(page.velmo.calls, []);
  });

  // [registration, answer of set_click_listener_active, commands after registration, rejection of the chain]
  const CHAIN = [
    [ok(), fail('click listeners are not supported on this platform'), [ACTIVE], 'click listeners are not supported on this platform'],
    [fail('Command plugin:notifications|register_listener not allowed by ACL'), ok(), [], 'Command plugin:notifications|register_listener not allowed by ACL'],
  ];
  for (const [register, active, commands, reason] of CHAIN) {
    test(`a rejected chain is left unhandled: ${reason}`, async () => {
      const page = loadPage({ velmo: makeVelmo({ register, answers: { [ACTIVE]: active } }) });
      const { registration } = page.velmo.listeners[0];
      assert.equal(registration.derived.length, 1);
      const chain = registration.derived[0];
      // The script attaches nothing to the end of its chain.
      assert.equal(chain.handlers, 0);
      await assert.rejects(chain, new Error(reason));
      assert.deepEqual(page.velmo.commands(), commands);
    });
  }

  // [event delivered to the listener, navigation or null]
  const EVENTS = [
    [{ data: { href: 'https://kalvoren.app/inbox/7' } }, 'https://kalvoren.app/inbox/7'],
    [{ data: { href: '/inbox/7' } }, '/inbox/7'],
    [{ data: { href: 7 } }, '7'],
    [{ data: { href: '' } }, null],
    [{ data: {} }, null],
    [{ data: null }, null],
    [{}, null],
    [undefined, null],
    [null, null],
  ];
  for (const [event, navigation] of EVENTS) {
    test(`click event ${JSON.stringify(event)}`, () => {
      const page = loadPage({ velmo: makeVelmo({ answers: { focus_main_window: pending() } }) });
      page.velmo.calls.length = 0;
      page.velmo.listeners[0].callback(event);
      // Focus first, without waiting for its answer; then the navigation.
      assert.deepEqual(page.velmo.commands(), ['focus_main_window']);
      assert.deepEqual(page.navigations, navigation === null ? [] : [navigation]);
    });
  }

  test('a refused focus_main_window is ignored', async () => {
    const answers = { focus_main_window: fail('Command focus_main_window not allowed by ACL') };
    const page = loadPage({ velmo: makeVelmo({ answers }) });
    page.velmo.listeners[0].callback({ data: { href: '/a' } });
    await flush();
    assert.deepEqual(page.navigations, ['/a']);
    assert.deepEqual(unhandled, []);
  });
});
