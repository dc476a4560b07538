// The URL opener's click script in a fake document: which clicks it takes from
// the web view and hands to "plugin:opener|open_url", and which it leaves alone.
import { describe, test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import vm from 'node:vm';
import { openerClickSource, flush } from './fake_window.mjs';

const unhandled = [];
process.on('unhandledRejection', (reason) => unhandled.push(reason));
beforeEach(() => {
  unhandled.length = 0;
});

// Nodes as the event path holds them: elements (nodeType 1) with the anchor's
// IDL attributes `href` (already resolved) and `target`, and the others.
const element = (nodeName, { href, target = '' } = {}) => ({ nodeType: 1, nodeName, href, target });
const text = () => ({ nodeType: 3, nodeName: '#text' });
const shadowRoot = () => ({ nodeType: 11, nodeName: '#document-fragment' });
const documentNode = () => ({ nodeType: 9, nodeName: '#document' });

// Runs the script in a new document; `invoke` answers the bridge's calls.
function loadOpener({ invoke = () => Promise.resolve(null), internals = true } = {}) {
  const listeners = [];
  const calls = [];
  const window = {
    URL,
    addEventListener(type, fn, options) {
      listeners.push({ type, fn, capture: options === true || Boolean(options && options.capture) });
    },
  };
  if (internals) {
    window.__VELMO_INTERNALS__ = {
      invoke(cmd, args) {
        calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        return invoke(cmd, args);
      },
    };
  }
  window.window = window;
  vm.createContext(window);
  vm.runInContext(openerClickSource(), window, { filename: 'opener_click.js' });

  // A click that has come up the path to the window (bubble phase).
  function click(path, { button = 0, ctrlKey = false, shiftKey = false, altKey = false, metaKey = false,
                         defaultPrevented = false } = {}) {
    const fullPath = [...path, documentNode(), window];
    const event = {
      type: 'click', button, ctrlKey, shiftKey, altKey, metaKey, defaultPrevented,
      preventDefault() {
        this.defaultPrevented = true;
      },
      composedPath: () => fullPath,
    };
    const returned = [];
    for (const l of listeners) if (l.type === 'click' && !l.capture) returned.push(l.fn.call(window, event));
    return { event, returned };
  }
  return { window, listeners, calls, click };
}

const link = (href, target = '') => element('A', { href, target });
const blank = (href) => link(href, '_blank');
const CTRL = { ctrlKey: true };
const SHIFT = { shiftKey: true };

describe('which clicks go to the opener', () => {
  // [what, event path up to the document, keys, the url sent or null]
  const CASES = [
    ['_blank https link', [blank('https://example.org/a?b#c')], {}, 'https://example.org/a?b#c'],
    ['_blank http link', [blank('http://kalvoren.test/x')], {}, 'http://kalvoren.test/x'],
    ['_blank mail link', [blank('mailto:someone@example.org')], {}, 'mailto:someone@example.org'],
    ['_blank telephone link', [blank('tel:+4930123')], {}, 'tel:+4930123'],
    ['_blank link with Ctrl', [blank('https://example.org/')], CTRL, 'https://example.org/'],
    ['plain link', [link('https://example.org/')], {}, null],
    ['plain link with Ctrl', [link('https://example.org/')], CTRL, 'https://example.org/'],
    ['plain link with Shift', [link('https://example.org/')], SHIFT, 'https://example.org/'],
    ['plain mail link with Shift', [link('mailto:a@example.org')], SHIFT, 'mailto:a@example.org'],
    ['link with another target', [link('https://example.org/', 'side')], {}, null],
    ['link with another target and Shift', [link('https://example.org/', 'side')], SHIFT, 'https://example.org/'],
    ['_blank link with Alt', [blank('https://example.org/')], { altKey: true }, null],
    ['_blank link with Meta', [blank('https://example.org/')], { metaKey: true }, null],
    ['plain link with Ctrl and Meta', [link('https://example.org/')], { ctrlKey: true, metaKey: true }, null],
    ['plain link with Shift and Alt', [link('https://example.org/')], { shiftKey: true, altKey: true }, null],
    ['_blank link, middle button', [blank('https://example.org/')], { button: 1 }, null],
    ['_blank link, secondary button', [blank('https://example.org/')], { button: 2 }, null],
    ['_blank link, default already prevented', [blank('https://example.org/')], { defaultPrevented: true }, null],
    ['_blank javascript: link', [blank('javascript:alert(1)')], {}, null],
    ['_blank file: link', [blank('file:///etc/passwd')], {}, null],
    ['_blank data: link', [blank('data:text/html,x')], {}, null],
    ['_blank blob: link', [blank('blob:https://example.org/5c1d')], {}, null],
    ['_blank ftp: link', [blank('ftp://example.org/f')], {}, null],
    ['_blank link of an application scheme', [blank('kalvoren://orders/1')], {}, null],
    ['Ctrl on a custom-scheme link', [link('ssh://host')], CTRL, null],
    ['_blank link without href', [blank('')], {}, null],
    ['_blank link whose href does not parse', [blank('http://[::1')], {}, null],
    // The URL's own text is sent, as the URL Standard serialises it.
    ['_blank link written in capitals', [blank('HTTPS://Example.ORG')], {}, 'https://example.org/'],
    ['_blank link with spaces around', [blank('  https://example.org/p q  ')], {}, 'https://example.org/p%20q'],
    ['click on text inside a link', [text(), element('SPAN'), blank('https://example.org/t')], {}, 'https://example.org/t'],
    ['lower-case node name (XHTML)', [element('a', { href: 'https://example.org/', target: '_blank' })], {},
      'https://example.org/'],
    ['link inside a shadow tree', [element('SPAN'), blank('https://example.org/s'), shadowRoot(), element('X-CARD')],
      {}, 'https://example.org/s'],
    // The first anchor on the path decides, even when an outer one would qualify.
    ['plain link inside a _blank link', [link('https://inner.example/'), blank('https://outer.example/')], {}, null],
    ['_blank area element', [element('AREA', { href: 'https://example.org/', target: '_blank' })], {}, null],
    ['_blank ABBR element', [element('ABBR', { href: 'https://example.org/', target: '_blank' })], {}, null],
    ['a node that is not an element, named A', [{ nodeType: 3, nodeName: 'A', href: 'https://x.example/', target: '_blank' }],
      {}, null],
    ['no link at all', [element('BUTTON')], CTRL, null],
  ];

  for (const [what, path, keys, url] of CASES) {
    test(`${what}: ${url ? 'opener' : 'left alone'}`, async () => {
      const page = loadOpener();
      const { event } = page.click(path, keys);
      if (url) {
        assert.deepEqual(page.calls, [{ cmd: 'plugin:opener|open_url', args: { url } }]);
        assert.equal(event.defaultPrevented, true);
      } else {
        assert.deepEqual(page.calls, []);
        assert.equal(event.defaultPrevented, Boolean(keys.defaultPrevented));
      }
      await flush();
      assert.deepEqual(unhandled, []);
    });
  }
});

describe('the listener', () => {
  test('one click listener on the window, in the bubble phase', () => {
    const page = loadOpener();
    assert.deepEqual(page.listeners.map((l) => [l.type, l.capture]), [['click', false]]);
  });

  test('does not wait for the answer and swallows a refusal', async () => {
    let settle;
    const page = loadOpener({ invoke: () => new Promise((_, reject) => (settle = reject)) });
    const { event, returned } = page.click([blank('https://example.org/')]);
    assert.equal(event.defaultPrevented, true);
    assert.deepEqual(returned, [undefined]);
    settle('Command plugin:opener|open_url not allowed by ACL');
    await flush();
    assert.deepEqual(unhandled, []);
  });

  test('without the bridge the click stays cancelled and nothing is thrown', () => {
    const page = loadOpener({ internals: false });
    const { event } = page.click([blank('https://example.org/')]);
    assert.equal(event.defaultPrevented, true);
  });

  test('an event without composedPath is left alone', () => {
    const page = loadOpener();
    const event = { type: 'click', button: 0, ctrlKey: true, defaultPrevented: false, preventDefault() {
      this.defaultPrevented = true;
    } };
    page.listeners[0].fn(event);
    assert.equal(event.defaultPrevented, false);
    assert.deepEqual(page.calls, []);
  });
});
