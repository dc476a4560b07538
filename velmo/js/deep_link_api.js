// Page API of the deep-link plugin: the read-only member __VELMO__.deepLink.
(function () {
  'use strict';

  const api = window.__VELMO__;
  if (!api || typeof api !== 'object') {
    return;
  }

  const NEW_URL_EVENT = 'deep-link://new-url';

  function internals() {
    return window.__VELMO_INTERNALS__;
  }

  function invoke(cmd, args) {
    return internals().invoke(cmd, args);
  }

  const deepLink = {
    // The addresses the program was started with, or null.
    getCurrent: () => invoke('plugin:deep-link|get_current', {}),
    isRegistered: (protocol) => invoke('plugin:deep-link|is_registered', { protocol }),
    register: (protocol) => invoke('plugin:deep-link|register', { protocol }),
    unregister: (protocol) => invoke('plugin:deep-link|unregister', { protocol }),
    // Calls handler with the list of addresses of every later deep link;
    // resolves with a function that stops listening.
    onOpenUrl: (handler) => {
      const events = internals().event;
      return events
        .listen(NEW_URL_EVENT, (event) => handler(event.payload), { kind: 'Any' })
        .then((eventId) => () => events.unlisten(NEW_URL_EVENT, eventId));
    },
  };

  Object.defineProperty(api, 'deepLink', { value: Object.freeze(deepLink), enumerable: true });
})();
