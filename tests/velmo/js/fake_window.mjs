// A stand-in for one document of a web view: a vm context with fetch, the
// script-message handler, a minimal document, and a fake native side that
// answers both roads of the page bridge. Only what the scripts touch is modelled.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const JS_DIR = new URL('../../../velmo/js/', import.meta.url);

export const KEY = 'rV#<]3%zQ!x>(/)w&?^[';
export const FETCH_COMMAND = 'plugin:__VELMO_CHANNEL__|fetch';
export const PAGE_API = ['core_api.js', 'deep_link_api.js', 'opener_api.js', 'updater_api.js', 'window_state_api.js'];
export const FRAMEWORK = ['marker.js', 'bridge.js', 'metadata.js', 'init.js'];
export const ALL_SCRIPTS = [...FRAMEWORK, ...PAGE_API];

export function source(name) {
  return readFileSync(new URL(name, JS_DIR), 'utf8');
}

// The opener's click script as the build wrote it from its template (the
// schemes come from the opener's native list), named by
// VELMO_OPENER_CLICK_SCRIPT.
export function openerClickSource() {
  const path = process.env.VELMO_OPENER_CLICK_SCRIPT;
  if (!path) throw new Error('VELMO_OPENER_CLICK_SCRIPT is not set (the build tree names it; run through ctest)');
  return readFileSync(path, 'utf8');
}

// Writes each value in place of its placeholder, which must stand in the text
// exactly once (as native code does).
function fill(text, values) {
  let out = text;
  for (const [placeholder, value] of Object.entries(values)) {
    const count = out.split(placeholder).length - 1;
    if (count !== 1) throw new Error(`${placeholder} appears ${count} times`);
    out = out.replace(placeholder, () => value);
  }
  return out;
}

export function scriptText(name, { platform = 'linux', key = KEY, windowLabel = 'main', webviewLabel = 'main' } = {}) {
  if (name === 'bridge.js') {
    return fill(source(name), {
      __VELMO_PLATFORM__: JSON.stringify(platform),
      __VELMO_FETCH_CHANNEL_COMMAND__: JSON.stringify(FETCH_COMMAND),
      __VELMO_INVOKE_KEY__: JSON.stringify(key),
    });
  }
  if (name === 'metadata.js') {
    return fill(source(name), {
      __VELMO_METADATA__: JSON.stringify({
        currentWindow: { label: windowLabel },
        currentWebview: { windowLabel, label: webviewLabel },
      }),
    });
  }
  return source(name);
}

// Lets pending promise reactions, timers of 0 and immediates run.
export async function flush(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) await new Promise((r) => setImmediate(r));
}

export const ok = (value = null) => ({ ok: value });
export const fail = (value) => ({ error: value });
export const bytes = (array) => ({ bytes: Uint8Array.from(array) });
export const silent = () => ({ silent: true });

// The native side of the bridge. `on(cmd, fn)` sets the answer of a command:
// fn(args, call) returns ok(value), fail(value), bytes([...]), silent() or a raw
// {status, type, body}; commands without one answer ok(null). Requests with a
// key other than `key` get no answer, as the real endpoint does.
export class FakeNative {
  constructor({ key = KEY } = {}) {
    this.key = key;
    this.calls = [];
    this.requests = [];
    this.messages = [];
    this.answers = new Map();
    this.schemeBlocked = false;
    this.held = new Map();
    this.nextMessageId = 1;
    this.window = null;
    this.on(FETCH_COMMAND, (args, call) => {
      const id = Number(call.headers['velmo-channel-id']);
      if (!this.held.has(id)) return fail('no such message');
      const message = this.held.get(id);
      this.held.delete(id);
      return ok(message);
    });
  }

  on(cmd, fn) {
    this.answers.set(cmd, fn);
    return this;
  }

  commands() {
    return this.calls.map((c) => c.cmd);
  }

  answer(call) {
    const fn = this.answers.get(call.cmd);
    return fn ? fn(call.args, call) : ok(null);
  }

  // The bridge-scheme endpoint.
  fetch(url, init) {
    const headers = {};
    for (const name of Object.keys(init.headers)) headers[name.toLowerCase()] = init.headers[name];
    const request = { url, method: init.method, headers, body: init.body };
    this.requests.push(request);
    if (this.schemeBlocked) return Promise.reject(new TypeError('Load failed'));
    if (headers['velmo-invoke-key'] !== this.key) return new Promise(() => {});
    const cmd = decodeURIComponent(url.replace(/^ipc:\/\/localhost\//, ''));
    const args =
      headers['content-type'] === 'application/octet-stream'
        ? Array.from(init.body)
        : JSON.parse(init.body);
    const call = { road: 'scheme', cmd, args, headers };
    this.calls.push(call);
    const answer = this.answer(call);
    if (answer.silent) return new Promise(() => {});
    return Promise.resolve(response(answer));
  }

  // The script-message handler; answers come back by script evaluation.
  postMessage(message) {
    this.messages.push(message);
    const parsed = JSON.parse(message);
    if (parsed.invokeKey !== this.key) return;
    const headers = {};
    for (const name of Object.keys(parsed.options.headers)) headers[name.toLowerCase()] = parsed.options.headers[name];
    const call = { road: 'channel', cmd: parsed.cmd, args: parsed.payload, headers };
    this.calls.push(call);
    const answer = this.answer(call);
    if (answer.silent) return;
    setImmediate(() => {
      if ('error' in answer) this.runCallback(parsed.error, answer.error);
      else this.runCallback(parsed.callback, answer.ok);
    });
  }

  runCallback(id, data) {
    this.window.__VELMO_INTERNALS__.runCallback(id, data);
  }

  // A message to a page channel, inline or, when `large`, held for the fetch road.
  sendToChannel(channelId, index, message, { large = false } = {}) {
    if (large) {
      const messageId = this.nextMessageId++;
      this.held.set(messageId, message);
      this.runCallback(channelId, { index, fetch: messageId });
    } else {
      this.runCallback(channelId, { index, message });
    }
  }
}

function response(answer) {
  let status = 200;
  let type = 'application/json';
  let body;
  if ('ok' in answer) {
    body = JSON.stringify(answer.ok);
  } else if ('error' in answer) {
    status = 400;
    body = JSON.stringify(answer.error);
  } else if ('bytes' in answer) {
    type = 'application/octet-stream';
    body = answer.bytes;
  } else {
    ({ status, type, body } = answer);
  }
  const headers = new Map([['content-type', type]]);
  return {
    status,
    headers: { get: (name) => headers.get(name.toLowerCase()) ?? null },
    text: async () => (typeof body === 'string' ? body : new TextDecoder().decode(body)),
    arrayBuffer: async () => (typeof body === 'string' ? new TextEncoder().encode(body) : body).slice().buffer,
  };
}

// An element with attributes (name → value) and a parent.
export class FakeElement {
  constructor(attributes = {}, parent = null) {
    this.attributes = attributes;
    this.parentElement = parent;
  }
  getAttribute(name) {
    return Object.hasOwn(this.attributes, name) ? this.attributes[name] : null;
  }
}

class FakeDocument {
  constructor() {
    this.listeners = [];
  }
  addEventListener(type, fn) {
    this.listeners.push({ type, fn });
  }
  // A mouse press on `target`; only the document listens, so the event reaches
  // it after bubbling from the target.
  press(target, { button = 0, detail = 1 } = {}) {
    const event = { type: 'mousedown', target, button, detail };
    for (const l of this.listeners) if (l.type === 'mousedown') l.fn(event);
    return event;
  }
}

// Runs `scripts` in a new document. `fetch: false` or `ipc: false` leave the
// engine's fetch or the message handler out; `globals` adds to the window.
export function loadPage({
  native = new FakeNative(),
  scripts = ALL_SCRIPTS,
  fetch = true,
  ipc = true,
  globals = {},
  ...fillOptions
} = {}) {
  const document = new FakeDocument();
  const consoleErrors = [];
  const context = {
    document,
    console: { error: (...args) => consoleErrors.push(args), log() {}, warn() {} },
    setTimeout,
    TextEncoder,
    TextDecoder,
    crypto: { getRandomValues: (array) => globalThis.crypto.getRandomValues(array) },
    ...globals,
  };
  context.window = context;
  if (fetch) context.fetch = (url, init) => native.fetch(url, init);
  if (ipc) {
    context.webkit = {
      messageHandlers: {
        ipc: {
          postMessage(message) {
            native.postMessage(message);
          },
        },
      },
    };
  }
  vm.createContext(context);
  native.window = context;
  for (const name of scripts) {
    vm.runInContext(scriptText(name, fillOptions), context, { filename: name });
  }
  return {
    window: context,
    document,
    native,
    consoleErrors,
    run: (code) => vm.runInContext(code, context),
    internals: () => context.__VELMO_INTERNALS__,
  };
}
