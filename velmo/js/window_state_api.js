// Page API of the window-state plugin: the read-only member __VELMO__.windowState.
(function () {
  'use strict';

  const api = window.__VELMO__;
  if (!api || typeof api !== 'object') {
    return;
  }

  // Which parts of a window's state to save or restore; combine with |.
  const StateFlags = Object.freeze({
    SIZE: 1,
    POSITION: 2,
    MAXIMIZED: 4,
    VISIBLE: 8,
    DECORATIONS: 16,
    FULLSCREEN: 32,
    ALL: 63,
  });

  function internals() {
    return window.__VELMO_INTERNALS__;
  }

  function invoke(cmd, args) {
    return internals().invoke(cmd, args);
  }

  function saveWindowState(flags = StateFlags.ALL) {
    return invoke('plugin:window-state|save_window_state', { flags });
  }

  function restoreState(label, flags = StateFlags.ALL) {
    return invoke('plugin:window-state|restore_state', { label, flags });
  }

  function restoreStateCurrent(flags = StateFlags.ALL) {
    const metadata = internals().metadata;
    const label = metadata && metadata.currentWindow ? metadata.currentWindow.label : undefined;
    return restoreState(label, flags);
  }

  // The name of the file the state is kept in.
  function filename() {
    return invoke('plugin:window-state|filename', {});
  }

  Object.defineProperty(api, 'windowState', {
    value: Object.freeze({ StateFlags, saveWindowState, restoreState, restoreStateCurrent, filename }),
    enumerable: true,
  });
})();
