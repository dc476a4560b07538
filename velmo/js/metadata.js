// Labels of the window and web view that this document belongs to; native code
// writes them in as a JSON object literal for each web view.
(function () {
  'use strict';
  const internals = window.__VELMO_INTERNALS__ || (window.__VELMO_INTERNALS__ = {});
  internals.metadata = __VELMO_METADATA__;
})();
