// Helpers of the test pages served on http hosts: report to the test service,
// wait for a signal of the test, and settle a promise with a time limit.
var testPage = (function () {
  'use strict';

  function report(body) {
    return fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                             body: JSON.stringify(body)});
  }

  // Resolves once the test has set the signal (POST /control/signal?name=...).
  function signal(name) {
    return new Promise(function (resolve) {
      function poll() {
        fetch('/control/signal?name=' + encodeURIComponent(name), {cache: 'no-store'})
          .then(function (r) { return r.json(); })
          .then(function (state) { if (state.set) resolve(); else setTimeout(poll, 100); },
                function () { setTimeout(poll, 100); });
      }
      poll();
    });
  }

  function describe(value) {
    if (value instanceof Error) return {error: value.name + ': ' + value.message};
    if (value === undefined) return '<undefined>';
    return value;
  }

  // How a promise ended within ms: {outcome: 'resolved' | 'rejected' | 'pending', value}.
  function settle(promise, ms) {
    return new Promise(function (resolve) {
      var timer = setTimeout(function () { resolve({outcome: 'pending'}); }, ms);
      promise.then(function (value) {
        clearTimeout(timer);
        resolve({outcome: 'resolved', value: describe(value)});
      }, function (value) {
        clearTimeout(timer);
        resolve({outcome: 'rejected', value: describe(value)});
      });
    });
  }

  // What the page can see of the bridge in this frame.
  function bridgeGlobals() {
    var internals = window.__VELMO_INTERNALS__;
    var handlers = window.webkit && window.webkit.messageHandlers;
    return {
      isVelmo: window.isVelmo === true,
      internals: typeof internals,
      invoke: internals ? typeof internals.invoke : 'undefined',
      pageApi: typeof window.__VELMO__,
      ipcHandler: !!(handlers && handlers.ipc)
    };
  }

  // Once the test sets the signal, calls focus_main_window through the bridge
  // and reports how the call ended.
  function focusWhen(name) {
    return signal(name)
      .then(function () { return settle(window.__VELMO_INTERNALS__.invoke('focus_main_window'), 20000); })
      .then(function (result) { return report({event: 'focus', signal: name, result: result}); });
  }

  return {report: report, signal: signal, settle: settle, bridgeGlobals: bridgeGlobals, focusWhen: focusWhen};
})();
