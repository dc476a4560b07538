// URL opener: a click on a link meant for a new window, or a Ctrl- or
// Shift-click on any web, mail or telephone link, goes to the desktop's
// default handler through "plugin:opener|open_url" instead of the web view.
(function () {
  'use strict';

  var SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];

  // Bubble phase: page handlers and the shell's own capture-phase handler have
  // had their say; a click whose default is already prevented is theirs.
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) {
      return;
    }
    // The composed path, so that links inside shadow trees count too.
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    var link = null;
    for (var i = 0; i < path.length; i += 1) {
      var node = path[i];
      if (node && node.nodeType === 1 && String(node.nodeName).toUpperCase() === 'A') {
        link = node;
        break;
      }
    }
    if (!link || !link.href) {
      return;
    }
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) {
      return;
    }
    var url;
    try {
      url = new URL(link.href);
    } catch (e) {
      return;
    }
    if (SCHEMES.indexOf(url.protocol) === -1) {
      return;
    }
    event.preventDefault();
    // Not waited for: a refusal (a page without the grant) leaves the click cancelled.
    try {
      var answer = window.__VELMO_INTERNALS__.invoke('plugin:opener|open_url', { url: url.href });
      if (answer && typeof answer.catch === 'function') {
        answer.catch(function () {});
      }
    } catch (e) {
      // No bridge in this document: nothing opens.
    }
  });
})();
