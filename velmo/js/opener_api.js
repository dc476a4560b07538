// Page API of the URL opener plugin: the read-only member __VELMO__.opener.
(function () {
  'use strict';

  const api = window.__VELMO__;
  if (!api || typeof api !== 'object') {
    return;
  }

  function invoke(cmd, args) {
    return window.__VELMO_INTERNALS__.invoke(cmd, args);
  }

  const opener = {
    // openWith names the program to use; without it the system's default handler opens it.
    openUrl: (url, openWith) => invoke('plugin:opener|open_url', { url, with: openWith }),
    openPath: (path, openWith) => invoke('plugin:opener|open_path', { path, with: openWith }),
    revealItemInDir: (paths) =>
      invoke('plugin:opener|reveal_item_in_dir', { paths: typeof paths === 'string' ? [paths] : paths }),
  };

  Object.defineProperty(api, 'opener', { value: Object.freeze(opener), enumerable: true });
})();
