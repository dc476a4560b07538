// Page API of the updater plugin: the read-only member __VELMO__.updater.
(function () {
  'use strict';

  const api = window.__VELMO__;
  if (!api || typeof api !== 'object') {
    return;
  }

  function internals() {
    return window.__VELMO_INTERNALS__;
  }

  function invoke(cmd, args) {
    return internals().invoke(cmd, args);
  }

  // An update that check() found. It is a native resource: close() releases it.
  // Progress events ({event: "Started" | "Progress" | "Finished", data}) reach
  // onEvent through a channel.
  class Update {
    constructor(metadata) {
      this.rid = metadata.rid;
      this.currentVersion = metadata.currentVersion;
      this.version = metadata.version;
      this.date = metadata.date;
      this.body = metadata.body;
      this.rawJson = metadata.rawJson;
    }

    download(onEvent, options = {}) {
      const channel = new (internals().Channel)(onEvent);
      return invoke('plugin:updater|download', Object.assign({}, options, { rid: this.rid, onEvent: channel }));
    }

    install() {
      return invoke('plugin:updater|install', { rid: this.rid });
    }

    downloadAndInstall(onEvent, options = {}) {
      const channel = new (internals().Channel)(onEvent);
      return invoke(
        'plugin:updater|download_and_install',
        Object.assign({}, options, { rid: this.rid, onEvent: channel }),
      );
    }

    close() {
      return invoke('plugin:resources|close', { rid: this.rid });
    }
  }

  // options: headers, timeout, proxy, target, allowDowngrades. Resolves with an
  // Update, or null when there is none.
  function check(options = {}) {
    return invoke('plugin:updater|check', Object.assign({}, options)).then((metadata) =>
      metadata ? new Update(metadata) : null,
    );
  }

  Object.defineProperty(api, 'updater', { value: Object.freeze({ check, Update }), enumerable: true });
})();
