// A small stand-in for one document of the main window: location, document,
// navigator, the framework's page API, and a vm context that runs the desktop
// page script in it. Only what the script touches is modelled.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

export const PLACEHOLDER = '@KALVOREN_SERVICE_HOST@';
export const SCRIPT_PATH = new URL('../../pages/desktop_page_script.js', import.meta.url);
// The URL opener plugin's click script, which the framework injects before it:
// the copy the build wrote (its schemes come from the opener's native list),
// named by VELMO_OPENER_CLICK_SCRIPT.
export function openerScriptSource() {
  const path = process.env.VELMO_OPENER_CLICK_SCRIPT;
  if (!path) throw new Error('VELMO_OPENER_CLICK_SCRIPT is not set (the build tree names it; run through ctest)');
  return readFileSync(path, 'utf8');
}

export function scriptSource() {
  return readFileSync(SCRIPT_PATH, 'latin1');
}

export function scriptFor(serviceHost) {
  return scriptSource().replaceAll(PLACEHOLDER, serviceHost);
}

// A promise that counts the handlers attached to it and keeps the promises
// derived from it, so a test can see whether the script handles a rejection.
export class Watched extends Promise {
  constructor(executor) {
    super(executor);
    this.handlers = 0;
    this.derived = [];
  }
  then(onFulfilled, onRejected) {
    this.handlers += 1;
    const d = super.then(onFulfilled, onRejected);
    this.derived.push(d);
    return d;
  }
}

export const ok = (value = null) => () => Watched.resolve(value);
export const fail = (message) => () => Watched.reject(new Error(message));
export const pending = () => () => new Watched(() => {});

// The plugin's answers when a test sets none: permission granted.
const DEFAULT_ANSWERS = {
  'plugin:notifications|is_permission_granted': ok(true),
  'plugin:notifications|request_permission': ok('granted'),
};

// The framework's page API (window.__VELMO__.core). `answers` maps a command
// name to a function of its arguments returning the command's promise;
// commands not listed answer as DEFAULT_ANSWERS, else null.
export function makeVelmo({ answers = {}, register = ok() } = {}) {
  const calls = [];
  const listeners = [];
  const core = {
    invoke(cmd, args) {
      const answer = answers[cmd] ?? DEFAULT_ANSWERS[cmd] ?? ok();
      const promise = answer(args);
      calls.push({ cmd, args, promise });
      return promise;
    },
    addPluginListener(plugin, event, callback) {
      const registration = register();
      listeners.push({ plugin, event, callback, registration });
      return registration;
    },
  };
  return { api: { core }, calls, listeners, commands: () => calls.map((c) => c.cmd) };
}

// Listeners of one node of the event path.
class FakeTarget {
  constructor() {
    this.listeners = [];
  }
  addEventListener(type, fn, options) {
    const capture = options === true || Boolean(options && options.capture);
    const once = Boolean(options && options.once);
    this.listeners.push({ type, fn, capture, once });
  }
  // Calls this node's listeners of `event.type` for one phase.
  invoke(event, phase) {
    for (const l of [...this.listeners]) {
      if (l.type !== event.type) continue;
      if (phase === 'capture' && !l.capture) continue;
      if (phase === 'bubble' && l.capture) continue;
      if (l.once) this.listeners.splice(this.listeners.indexOf(l), 1);
      l.fn.call(this, event);
    }
  }
}

class FakeElement extends FakeTarget {
  constructor(doc, localName, attributes = {}, parent = null) {
    super();
    this.doc = doc;
    this.localName = localName;
    this.attributes = attributes;
    this.parentElement = parent;
  }
  get nodeType() {
    return 1;
  }
  get nodeName() {
    return this.localName.toUpperCase();
  }
  get target() {
    return this.attributes.target ?? '';
  }
  matches(selector) {
    const m = /^([a-z]+)\[([a-z-]+)="([^"]*)"\]$/.exec(selector);
    if (!m) throw new Error(`fake DOM does not support the selector ${selector}`);
    return this.localName === m[1] && this.attributes[m[2]] === m[3];
  }
  closest(selector) {
    for (let el = this; el; el = el.parentElement) {
      if (el.matches(selector)) return el;
    }
    return null;
  }
  // HTML: the href IDL attribute is the URL parsed against the document's base
  // URL, the raw value when that fails, and "" without the attribute.
  get href() {
    if (this.localName !== 'a') return undefined;
    const raw = this.attributes.href;
    if (raw === undefined) return '';
    try {
      return new URL(raw, this.doc.url).href;
    } catch {
      return raw;
    }
  }
}

class FakeDocument extends FakeTarget {
  constructor(url, { root, readyState }) {
    super();
    this.url = url;
    this.readyState = readyState;
    this.defaultView = null;
    this.documentElement = null;
    if (root) this.createRoot();
  }
  createRoot() {
    const props = {};
    this.documentElement = {
      dataset: {},
      style: { props, setProperty: (name, value) => (props[name] = value) },
    };
  }
  // An event that does not bubble, fired at the document alone.
  fire(type) {
    const event = { type };
    this.invoke(event, 'capture');
    this.invoke(event, 'bubble');
  }
  element(localName, attributes = {}, parent = null) {
    return new FakeElement(this, localName, attributes, parent);
  }
  // Dispatches a click at `target` along target, its ancestors, the document
  // and the window: capture down, then bubble up (DOM Standard, dispatch).
  click(target, keys = {}) {
    const event = {
      type: 'click',
      target,
      button: 0,
      ctrlKey: false,
      shiftKey: false,
      altKey: false,
      metaKey: false,
      ...keys,
      defaultPrevented: false,
      propagationStopped: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      stopPropagation() {
        this.propagationStopped = true;
      },
    };
    const path = [];
    for (let el = target instanceof FakeElement ? target : null; el; el = el.parentElement) path.push(el);
    path.push(this, this.defaultView);
    event.composedPath = () => [...path];
    for (const node of [...path].reverse()) {
      node.invoke(event, 'capture');
      if (event.propagationStopped) return event;
    }
    for (const node of path) {
      node.invoke(event, 'bubble');
      if (event.propagationStopped) return event;
    }
    return event;
  }
}

export const NATIVE_OPEN = function open() {
  return 'native window';
};
export function NativeNotification() {}

// Runs the script in a fresh document of `url`. Returns the window (the vm
// context's global), the document and the navigations the page started.
export function loadPage({
  url = 'https://kalvoren.app/inbox',
  serviceHost = 'kalvoren.app',
  platform = 'Win32',
  root = true,
  readyState = 'interactive',
  velmo = makeVelmo(),
  opener = false,
} = {}) {
  const navigations = [];
  const parsed = new URL(url);
  const location = {
    get host() {
      return parsed.host;
    },
    get href() {
      return parsed.href;
    },
    set href(value) {
      navigations.push(value);
    },
  };
  const document = new FakeDocument(url, { root, readyState });
  const window = Object.assign(new FakeTarget(), {
    location,
    document,
    navigator: { platform },
    open: NATIVE_OPEN,
    Notification: NativeNotification,
  });
  document.defaultView = window;
  if (velmo) window.__VELMO__ = velmo.api;
  window.window = window;
  vm.createContext(window);
  // `opener`: the opener's click script runs first, its bridge calls recorded.
  const openerCalls = [];
  if (opener) {
    window.URL = URL;
    window.__VELMO_INTERNALS__ = {
      invoke(cmd, args) {
        openerCalls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
        return Promise.resolve(null);
      },
    };
  }
  const before = new Map(Object.getOwnPropertyNames(window).map((k) => [k, window[k]]));
  if (opener) {
    vm.runInContext(openerScriptSource(), window, { filename: 'opener_click.js' });
  }
  vm.runInContext(scriptFor(serviceHost), window, { filename: 'desktop_page_script.js' });
  const changed = Object.getOwnPropertyNames(window).filter((k) => !before.has(k) || before.get(k) !== window[k]);
  return { window, document, navigations, velmo, openerCalls, changed: changed.sort() };
}

// Lets pending promise reactions and rejection tracking run.
export async function flush() {
  for (let i = 0; i < 3; i += 1) await new Promise((r) => setImmediate(r));
}

// loadPage, once the page's own start-up calls (the click listener) are done
// and forgotten.
export async function loadSettledPage(options) {
  const page = loadPage(options);
  await flush();
  page.velmo.calls.length = 0;
  return page;
}
