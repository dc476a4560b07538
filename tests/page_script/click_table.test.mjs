// Where a click with the main button on a link ends up: the opener's click
// script and the desktop page script together, in the order the framework
// injects them (opener first; the desktop script's capture-phase listener
// still runs before the opener's bubble-phase one).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, NATIVE_OPEN } from './fake_page.mjs';

const SERVICE = 'http://kalvoren.test/inbox';
const PARTNER = 'https://accounts.google.com/signin';
const DATA = 'data:text/html;base64,PGgxPng8L2gxPg==';

const NONE = {};
const CTRL = { ctrlKey: true };
const SHIFT = { shiftKey: true };
const ALT = { altKey: true };
const META = { metaKey: true };

// What the click did: {navigated: [...]} (the desktop script moved the window),
// {opener: url} (the opener's command was sent), or {engine: true} (left to the
// engine's own default action: an ordinary navigation, or a new-window request
// that the framework refuses).
const navigated = (url) => ({ navigated: [url] });
const opener = (url) => ({ opener: url });
const ENGINE = { engine: true };

// [page, link attributes, keys, result]
const ROWS = [
  // desktop page script active: _blank http(s) stays in the window with any keys
  [SERVICE, { target: '_blank', href: '/orders' }, NONE, navigated('http://kalvoren.test/orders')],
  [SERVICE, { target: '_blank', href: 'https://example.org/x' }, NONE, navigated('https://example.org/x')],
  [SERVICE, { target: '_blank', href: '/orders' }, CTRL, navigated('http://kalvoren.test/orders')],
  [SERVICE, { target: '_blank', href: '/orders' }, SHIFT, navigated('http://kalvoren.test/orders')],
  [SERVICE, { target: '_blank', href: '/orders' }, ALT, navigated('http://kalvoren.test/orders')],
  [SERVICE, { target: '_blank', href: '/orders' }, META, navigated('http://kalvoren.test/orders')],
  // _blank mail and telephone links go to the opener (none, Ctrl or Shift)
  [SERVICE, { target: '_blank', href: 'mailto:desk@kalvoren.test' }, NONE, opener('mailto:desk@kalvoren.test')],
  [SERVICE, { target: '_blank', href: 'tel:+4930123' }, CTRL, opener('tel:+4930123')],
  [SERVICE, { target: '_blank', href: 'mailto:desk@kalvoren.test' }, SHIFT, opener('mailto:desk@kalvoren.test')],
  [SERVICE, { target: '_blank', href: 'mailto:desk@kalvoren.test' }, ALT, ENGINE],
  // no _blank: Ctrl or Shift sends even an allowed host to the opener
  [SERVICE, { href: '/orders' }, CTRL, opener('http://kalvoren.test/orders')],
  [SERVICE, { href: '/orders' }, SHIFT, opener('http://kalvoren.test/orders')],
  [SERVICE, { href: 'https://example.org/' }, CTRL, opener('https://example.org/')],
  [SERVICE, { href: 'mailto:desk@kalvoren.test' }, SHIFT, opener('mailto:desk@kalvoren.test')],
  [SERVICE, { href: '/orders' }, META, ENGINE],
  [SERVICE, { href: '/orders' }, ALT, ENGINE],
  // any page, no _blank, no keys: an ordinary navigation
  [SERVICE, { href: '/orders' }, NONE, ENGINE],
  [SERVICE, { href: 'mailto:desk@kalvoren.test' }, NONE, ENGINE],
  [PARTNER, { href: '/next' }, NONE, ENGINE],
  [DATA, { href: 'http://kalvoren.test/login' }, NONE, ENGINE],
  // desktop page script not active: the opener's command is sent (the bridge refuses it)
  [PARTNER, { target: '_blank', href: 'https://kalvoren.test/x' }, NONE, opener('https://kalvoren.test/x')],
  [PARTNER, { href: '/next' }, CTRL, opener('https://accounts.google.com/next')],
  [DATA, { target: '_blank', href: 'http://kalvoren.test/login' }, NONE, opener('http://kalvoren.test/login')],
  [DATA, { href: 'https://example.org/' }, SHIFT, opener('https://example.org/')],
  // other schemes stay with the engine
  [SERVICE, { target: '_blank', href: 'javascript:void(0)' }, NONE, ENGINE],
  [PARTNER, { target: '_blank', href: 'kalvoren://orders/1' }, CTRL, ENGINE],
];

describe('a main-button click on a link', () => {
  for (const [url, attributes, keys, result] of ROWS) {
    const host = new URL(url).host || 'data:';
    test(`${host}: ${JSON.stringify(attributes)} ${JSON.stringify(keys)} -> ${JSON.stringify(result)}`, () => {
      const page = loadPage({ url, serviceHost: 'kalvoren.test', opener: true });
      const link = page.document.element('a', attributes);
      const span = page.document.element('span', {}, link);
      const event = page.document.click(span, keys);
      const got = {};
      if (page.navigations.length) got.navigated = page.navigations;
      if (page.openerCalls.length) {
        assert.equal(page.openerCalls.length, 1);
        assert.equal(page.openerCalls[0].cmd, 'plugin:opener|open_url');
        got.opener = page.openerCalls[0].args.url;
      }
      if (!event.defaultPrevented) got.engine = true;
      assert.deepEqual(got, result);
    });
  }

  test('the middle button never reaches the opener', () => {
    for (const url of [SERVICE, PARTNER]) {
      const page = loadPage({ url, serviceHost: 'kalvoren.test', opener: true });
      const link = page.document.element('a', { href: 'https://example.org/' });
      page.document.click(link, { button: 1, ctrlKey: true });
      assert.deepEqual(page.openerCalls, [], url);
    }
  });
});

describe('window.open', () => {
  test('on a service page it navigates the window and opens nothing', () => {
    const page = loadPage({ url: SERVICE, serviceHost: 'kalvoren.test', opener: true });
    assert.equal(page.window.open('http://kalvoren.test/x'), null);
    assert.equal(page.window.open(), null);
    assert.deepEqual(page.navigations, ['http://kalvoren.test/x']);
    assert.deepEqual(page.openerCalls, []);
  });

  test("on a partner page it is the engine's own", () => {
    const page = loadPage({ url: PARTNER, serviceHost: 'kalvoren.test', opener: true });
    assert.equal(page.window.open, NATIVE_OPEN);
  });
});
