// The page bridge: sends a command to native code and hands its answer back as
// a promise. A call goes out as a POST to the bridge's ipc: scheme; once such a
// request fails at the network level (a content security policy that blocks the
// scheme, for instance) this and every later call goes through the web view's
// script-message channel instead.
//
// Every call carries an id made of this document's own random id and the
// call's callback number. Native code runs a call id once: a call whose request
// was cancelled after it reached native code (the page started a navigation)
// and that is therefore sent again over the channel is answered, not run
// again. Answers that come back by script carry the document id, so that an
// answer meant for a page that has gone never settles a callback of the next.
(function () {
  'use strict';

  // Native code writes a JSON string literal in place of each of these.
  const PLATFORM = __VELMO_PLATFORM__;
  const CHANNEL_FETCH_COMMAND = __VELMO_FETCH_CHANNEL_COMMAND__;
  const INVOKE_KEY = __VELMO_INVOKE_KEY__;

  const internals = window.__VELMO_INTERNALS__ || (window.__VELMO_INTERNALS__ = {});

  // Taken now, before the page's own scripts run: a page that later replaces
  // fetch, JSON or the message handler must never be handed a request that
  // carries the key. Requests and envelopes are built from null-prototype
  // objects and string concatenation so that no page-defined accessor, toJSON
  // or prototype method sees them either.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encodeComponent = encodeURIComponent;
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeUint8Array = Uint8Array;
  const NativeTextEncoder = TextEncoder;
  const NativePromise = Promise;
  const nativeFetch = typeof window.fetch === 'function' ? window.fetch : null;
  const messageHandlers = window.webkit && window.webkit.messageHandlers;
  const ipcHandler = messageHandlers ? messageHandlers.ipc : null;
  const postMessage = ipcHandler && typeof ipcHandler.postMessage === 'function' ? ipcHandler.postMessage : null;

  const DOCUMENT = (function () {
    const bytes = new NativeUint8Array(12);
    crypto.getRandomValues(bytes);
    let id = '';
    for (let i = 0; i < bytes.length; i++) {
      id += (bytes[i] < 16 ? '0' : '') + bytes[i].toString(16);
    }
    return id;
  })();

  // The bridge's own headers; a page cannot override them through options.
  const OWN_HEADERS = ['content-type', 'velmo-invoke-key', 'velmo-callback', 'velmo-error', 'velmo-call'];

  const callbacks = new Map();
  let nextCallbackId = 1;
  // The largest message native code reads from the channel (bytes; a
  // character takes up to 3).
  const CHANNEL_MESSAGE_LIMIT = 16 * 1024 * 1024;
  // Set for good after the first network failure of the scheme road.
  let useMessageChannel = nativeFetch === null;

  function transformCallback(callback, once = false) {
    if (typeof callback !== 'function') {
      throw new TypeError('transformCallback expects a function');
    }
    const id = nextCallbackId++;
    callbacks.set(
      id,
      once
        ? (data) => {
            callbacks.delete(id);
            return callback(data);
          }
        : callback,
    );
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by native code with an answer or a channel message. Ids that are
  // gone (already answered, unregistered) are ignored, and so is an answer
  // addressed to another document.
  function runCallback(id, data, documentId) {
    if (documentId !== undefined && documentId !== DOCUMENT) {
      return;
    }
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    }
  }

  function isBytes(value) {
    return value instanceof NativeArrayBuffer || isView(value);
  }

  function bytesOf(value) {
    return value instanceof NativeArrayBuffer
      ? new NativeUint8Array(value)
      : new NativeUint8Array(value.buffer, value.byteOffset, value.byteLength);
  }

  // Headers given by the caller, as a null-prototype record of lower-case names.
  function callerHeaders(options) {
    const out = { __proto__: null };
    const given = options && options.headers;
    if (!given || typeof given !== 'object') {
      return out;
    }
    let entries;
    if (Array.isArray(given) || typeof given[Symbol.iterator] === 'function') {
      entries = given;
    } else {
      entries = Object.entries(given);
    }
    for (const [name, value] of entries) {
      const lower = String(name).toLowerCase();
      if (!OWN_HEADERS.includes(lower)) {
        out[lower] = String(value);
      }
    }
    return out;
  }

  function settle(call, outcome, value) {
    runCallback(outcome === 'ok' ? call.callback : call.error, value);
  }

  // The JSON text of the arguments; raw bytes are sent as { "__bytes__": [...] }.
  function argumentsJson(args) {
    if (isBytes(args)) {
      const bytes = bytesOf(args);
      let text = '{"__bytes__":[';
      for (let i = 0; i < bytes.length; i++) {
        text += (i ? ',' : '') + bytes[i];
      }
      return text + ']}';
    }
    const text = stringify(args);
    return text === undefined ? 'null' : text;
  }

  function sendOverChannel(call) {
    if (postMessage === null) {
      settle(call, 'error', 'the page bridge cannot reach native code');
      return;
    }
    let payload;
    try {
      payload = argumentsJson(call.args);
    } catch (e) {
      settle(call, 'error', e);
      return;
    }
    // The key comes first: native code judges it before it reads the rest.
    const message =
      '{"invokeKey":' + stringify(INVOKE_KEY) +
      ',"cmd":' + stringify(call.cmd) +
      ',"call":' + stringify(call.id) +
      ',"document":' + stringify(DOCUMENT) +
      ',"callback":' + call.callback +
      ',"error":' + call.error +
      ',"payload":' + payload +
      ',"options":{"headers":' + stringify(call.headers) + '}}';
    if (message.length * 3 > CHANNEL_MESSAGE_LIMIT && new NativeTextEncoder().encode(message).length > CHANNEL_MESSAGE_LIMIT) {
      settle(call, 'error', 'the command\'s arguments are too large');
      return;
    }
    try {
      apply(postMessage, ipcHandler, [message]);
    } catch (e) {
      settle(call, 'error', 'the page bridge cannot reach native code');
    }
  }

  async function readAnswer(call, response) {
    let status;
    let value;
    try {
      status = response.status;
      const type = String(response.headers.get('content-type') || '').toLowerCase();
      if (type.startsWith('application/json')) {
        value = parse(await response.text());
      } else if (type.startsWith('application/octet-stream')) {
        value = await response.arrayBuffer();
      } else {
        value = await response.text();
      }
    } catch (e) {
      settle(call, 'error', 'unreadable answer to ' + call.cmd);
      return;
    }
    if (status === 200) {
      settle(call, 'ok', value);
    } else if (value === '' || value === undefined) {
      settle(call, 'error', call.cmd + ' failed with status ' + status);
    } else {
      settle(call, 'error', value);
    }
  }

  function switchToChannel(call) {
    useMessageChannel = true;
    sendOverChannel(call);
  }

  function sendOverScheme(call) {
    const raw = isBytes(call.args);
    let body;
    try {
      body = raw ? bytesOf(call.args) : argumentsJson(call.args);
    } catch (e) {
      settle(call, 'error', e);
      return;
    }
    const headers = { __proto__: null };
    for (const name of Object.keys(call.headers)) {
      headers[name] = call.headers[name];
    }
    // Lower case, as the caller's names are, so that these replace any of theirs.
    headers['content-type'] = raw ? 'application/octet-stream' : 'application/json';
    headers['velmo-invoke-key'] = INVOKE_KEY;
    headers['velmo-callback'] = '' + call.callback;
    headers['velmo-error'] = '' + call.error;
    headers['velmo-call'] = call.id;
    const init = { __proto__: null, method: 'POST', headers, body };
    let request;
    try {
      request = apply(nativeFetch, window, ['ipc://localhost/' + encodeComponent(call.cmd), init]);
    } catch (e) {
      switchToChannel(call);
      return;
    }
    NativePromise.resolve(request).then(
      (response) => readAnswer(call, response),
      () => switchToChannel(call),
    );
  }

  function invoke(cmd, args = {}, options) {
    return new NativePromise((resolve, reject) => {
      if (typeof cmd !== 'string') {
        reject(new TypeError('invoke expects a command name'));
        return;
      }
      const call = { cmd, args, headers: callerHeaders(options), callback: 0, error: 0, id: '' };
      call.callback = transformCallback((value) => {
        unregisterCallback(call.error);
        resolve(value);
      }, true);
      call.error = transformCallback((reason) => {
        unregisterCallback(call.callback);
        reject(reason);
      }, true);
      call.id = DOCUMENT + '.' + call.callback;
      if (useMessageChannel) {
        sendOverChannel(call);
      } else {
        sendOverScheme(call);
      }
    });
  }

  internals.callbacks = callbacks;
  internals.transformCallback = transformCallback;
  internals.unregisterCallback = unregisterCallback;
  // Native code's one way in: the page cannot put another in its place.
  Object.defineProperty(internals, 'runCallback', {
    value: runCallback,
    enumerable: true,
    writable: false,
    configurable: false,
  });
  internals.invoke = invoke;
  Object.defineProperty(internals, 'platform', { value: PLATFORM, enumerable: true });
  Object.defineProperty(internals, 'channelFetchCommand', { value: CHANNEL_FETCH_COMMAND, enumerable: true });
})();
