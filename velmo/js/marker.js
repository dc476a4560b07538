// Marks the document as running in a Velmo web view and opens the framework's
// internal namespace, which the scripts after this one fill in.
(function () {
  'use strict';
  Object.defineProperty(window, 'isVelmo', { value: true, enumerable: true });
  // Fixed for the document's life: native answers go to the namespace the
  // bridge filled, never to one the page put in its place.
  if (!window.__VELMO_INTERNALS__) {
    Object.defineProperty(window, '__VELMO_INTERNALS__', {
      value: {},
      enumerable: true,
      writable: false,
      configurable: false,
    });
  }
})();
