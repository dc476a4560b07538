// Marks the document as running in a Velmo web view and opens the framework's
// internal namespace, which the scripts after this one fill in.
(function () {
  'use strict';
  Object.defineProperty(window, 'isVelmo', { value: true, enumerable: true });
  if (!window.__VELMO_INTERNALS__) {
    window.__VELMO_INTERNALS__ = {};
  }
})();
