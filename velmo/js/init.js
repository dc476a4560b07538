// The framework's start-up script: page channels, the event plumbing that the
// page API builds on, and the window drag region.
(function () {
  'use strict';

  const internals = window.__VELMO_INTERNALS__;
  if (!internals || typeof internals.invoke !== 'function') {
    return;
  }

  function invoke(cmd, args, options) {
    return window.__VELMO_INTERNALS__.invoke(cmd, args, options);
  }

  function report(error) {
    if (typeof reportError === 'function') {
      reportError(error);
    } else {
      console.error(error);
    }
  }

  // A channel is a callback id that native code sends messages to, each as
  // {index, message}, counting from 0. Messages can overtake each other on the
  // way (a large one is fetched separately), so they are held back until every
  // earlier index has been handed on. A message too large to travel inline
  // arrives as {index, fetch: <message id>} and is fetched once through the bridge.
  class Channel {
    constructor(onmessage) {
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      let next = 0;
      const held = new Map();
      const flush = () => {
        for (let slot = held.get(next); slot && slot.ready; slot = held.get(next)) {
          held.delete(next);
          next += 1;
          if (slot.ok) {
            try {
              this.onmessage(slot.value);
            } catch (e) {
              // A throwing handler must not stall the messages after it.
              report(e);
            }
          }
        }
      };
      this.id = internals.transformCallback((data) => {
        if (!data || typeof data !== 'object') {
          return;
        }
        const index = data.index;
        if (!Number.isInteger(index) || index < next || held.has(index)) {
          return;
        }
        if (data.fetch !== undefined) {
          const slot = { ready: false, ok: false, value: undefined };
          held.set(index, slot);
          fetchMessage(data.fetch)
            .then(
              (value) => {
                slot.ok = true;
                slot.value = value;
              },
              (reason) => report(new Error('channel message ' + index + ' could not be fetched: ' + reason)),
            )
            .then(() => {
              slot.ready = true;
              flush();
            });
        } else {
          held.set(index, { ready: true, ok: true, value: data.message });
          flush();
        }
      });
    }

    toJSON() {
      return '__CHANNEL__:' + this.id;
    }
  }

  function fetchMessage(messageId) {
    return invoke(internals.channelFetchCommand, {}, { headers: { 'Velmo-Channel-Id': String(messageId) } });
  }

  // Event listeners: native code delivers each event to the handler's callback
  // id as {event, id, payload}. The callback is dropped before the unlisten call
  // goes out, so nothing reaches a handler after it was removed.
  const listenerCallbacks = new Map();
  const listenerKey = (event, eventId) => event + '\u0000' + eventId;

  function listen(event, handler, target = { kind: 'Any' }) {
    const handlerId = internals.transformCallback(handler);
    return invoke('plugin:event|listen', { event, target, handler: handlerId }).then(
      (eventId) => {
        listenerCallbacks.set(listenerKey(event, eventId), handlerId);
        return eventId;
      },
      (reason) => {
        internals.unregisterCallback(handlerId);
        throw reason;
      },
    );
  }

  function unlisten(event, eventId) {
    const key = listenerKey(event, eventId);
    if (listenerCallbacks.has(key)) {
      internals.unregisterCallback(listenerCallbacks.get(key));
      listenerCallbacks.delete(key);
    }
    return invoke('plugin:event|unlisten', { event, eventId });
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target, event, payload });
  }

  internals.Channel = Channel;
  internals.event = { listen, unlisten, emit, emitTo };

  // Drag region: a press of the main button directly on an element that has the
  // attribute with an empty value moves the window; a double press toggles
  // maximisation. Presses on children or on elements whose attribute carries a
  // value are left to the page.
  const DRAG_REGION_ATTRIBUTE = 'data-velmo-drag-region';
  const MAIN_BUTTON = 0;

  if (typeof document !== 'undefined' && document && typeof document.addEventListener === 'function') {
    document.addEventListener('mousedown', (event) => {
      const target = event.target;
      if (event.button !== MAIN_BUTTON || !target || typeof target.getAttribute !== 'function') {
        return;
      }
      if (target.getAttribute(DRAG_REGION_ATTRIBUTE) !== '') {
        return;
      }
      const command =
        event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
      const metadata = internals.metadata;
      const label = metadata && metadata.currentWindow ? metadata.currentWindow.label : undefined;
      // The capability decides which pages may move the window; a refusal is not
      // the page's error.
      invoke(command, { label }).catch(() => {});
    });
  }
})();
