// The framework's page API: window.__VELMO__ with its core members. Every
// function sends a command through __VELMO_INTERNALS__.invoke, looked up at the
// time of the call so that the mocks can stand in for native code.
(function () {
  'use strict';

  const internals = window.__VELMO_INTERNALS__;
  if (!internals || typeof internals.invoke !== 'function' || !internals.Channel || !internals.event) {
    return;
  }

  function invoke(cmd, args, options) {
    return window.__VELMO_INTERNALS__.invoke(cmd, args, options);
  }

  function metadata() {
    return window.__VELMO_INTERNALS__.metadata || {};
  }

  function currentWindowLabel() {
    const meta = metadata();
    return meta.currentWindow ? meta.currentWindow.label : undefined;
  }

  const Channel = internals.Channel;
  const events = internals.event;

  // ---------------------------------------------------------------- core

  // A native object that lives until it is closed, known by its resource id.
  class Resource {
    constructor(rid) {
      Object.defineProperty(this, 'rid', { value: rid, enumerable: true });
    }

    close() {
      return invoke('plugin:resources|close', { rid: this.rid });
    }
  }

  class PluginListener {
    constructor(plugin, event, channel) {
      this.plugin = plugin;
      this.event = event;
      this.channelId = channel.id;
    }

    unregister() {
      return invoke('plugin:' + this.plugin + '|remove_listener', { event: this.event, channelId: this.channelId }).then(
        (value) => {
          internals.unregisterCallback(this.channelId);
          return value;
        },
      );
    }
  }

  // Plugins older than the snake_case command name still answer to the
  // camelCase one; try that when the first registration fails.
  function addPluginListener(plugin, event, callback) {
    const handler = new Channel(callback);
    const args = { event, handler };
    return invoke('plugin:' + plugin + '|register_listener', args)
      .catch(() => invoke('plugin:' + plugin + '|registerListener', args))
      .then(
        () => new PluginListener(plugin, event, handler),
        (reason) => {
          internals.unregisterCallback(handler.id);
          throw reason;
        },
      );
  }

  let mockedPlatform = null;

  // The address under which the web view serves a local file through the
  // given custom protocol.
  function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath);
    const platform = mockedPlatform || internals.platform;
    return platform === 'windows' || platform === 'android'
      ? 'http://' + protocol + '.localhost/' + path
      : protocol + '://localhost/' + path;
  }

  const core = {
    invoke,
    transformCallback: (callback, once) => window.__VELMO_INTERNALS__.transformCallback(callback, once),
    Channel,
    PluginListener,
    addPluginListener,
    Resource,
    convertFileSrc,
    isVelmo: () => Boolean(window.isVelmo),
  };

  // ---------------------------------------------------------------- dpi

  class LogicalSize {
    constructor(width, height) {
      this.type = 'Logical';
      this.width = width;
      this.height = height;
    }

    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
  }

  class PhysicalSize {
    constructor(width, height) {
      this.type = 'Physical';
      this.width = width;
      this.height = height;
    }

    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }

  class LogicalPosition {
    constructor(x, y) {
      this.type = 'Logical';
      this.x = x;
      this.y = y;
    }

    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.type = 'Physical';
      this.x = x;
      this.y = y;
    }

    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }

  // Sizes and positions travel tagged with their unit: {Logical: {width, height}}.
  // An untagged value counts in CSS pixels, that is logical.
  function sizeArg(size) {
    if (size === null || size === undefined) {
      return null;
    }
    const unit = size.type === 'Physical' ? 'Physical' : 'Logical';
    return { [unit]: { width: size.width, height: size.height } };
  }

  function positionArg(position) {
    if (position === null || position === undefined) {
      return null;
    }
    const unit = position.type === 'Physical' ? 'Physical' : 'Logical';
    return { [unit]: { x: position.x, y: position.y } };
  }

  // Native code answers sizes and positions in physical pixels.
  const toPhysicalSize = (v) => (v ? new PhysicalSize(v.width, v.height) : v);
  const toPhysicalPosition = (v) => (v ? new PhysicalPosition(v.x, v.y) : v);

  function toMonitor(m) {
    if (!m) {
      return null;
    }
    const monitor = Object.assign({}, m, {
      size: toPhysicalSize(m.size),
      position: toPhysicalPosition(m.position),
    });
    if (m.workArea) {
      monitor.workArea = { size: toPhysicalSize(m.workArea.size), position: toPhysicalPosition(m.workArea.position) };
    }
    return monitor;
  }

  const dpi = { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition };

  // ---------------------------------------------------------------- event

  const VelmoEvent = Object.freeze({
    WINDOW_RESIZED: 'velmo://resize',
    WINDOW_MOVED: 'velmo://move',
    WINDOW_CLOSE_REQUESTED: 'velmo://close-requested',
    WINDOW_DESTROYED: 'velmo://destroyed',
    WINDOW_FOCUS: 'velmo://focus',
    WINDOW_BLUR: 'velmo://blur',
    WINDOW_SCALE_FACTOR_CHANGED: 'velmo://scale-change',
    WINDOW_THEME_CHANGED: 'velmo://theme-changed',
    WINDOW_CREATED: 'velmo://window-created',
    WEBVIEW_CREATED: 'velmo://webview-created',
  });

  // A target is {kind, label?}; a bare label names any target with that label.
  function eventTarget(target) {
    if (target === undefined || target === null) {
      return { kind: 'Any' };
    }
    return typeof target === 'string' ? { kind: 'AnyLabel', label: target } : target;
  }

  // Resolves with a function that removes the listener again.
  function listen(event, handler, options) {
    const target = eventTarget(options && options.target);
    return events.listen(event, handler, target).then((eventId) => () => events.unlisten(event, eventId));
  }

  function once(event, handler, options) {
    let fired = false;
    let unlisten = null;
    return listen(
      event,
      (e) => {
        if (fired) {
          return;
        }
        fired = true;
        if (unlisten) {
          unlisten();
        }
        handler(e);
      },
      options,
    ).then((fn) => {
      unlisten = fn;
      if (fired) {
        fn();
      }
      return fn;
    });
  }

  function emit(event, payload) {
    return events.emit(event, payload);
  }

  function emitTo(target, event, payload) {
    return events.emitTo(eventTarget(target), event, payload);
  }

  const event = { VelmoEvent, listen, once, emit, emitTo };

  // ---------------------------------------------------------------- image

  class Image extends Resource {
    static new(rgba, width, height) {
      return invoke('plugin:image|new', { rgba: imageBytes(rgba), width, height }).then((rid) => new Image(rid));
    }

    static fromBytes(bytes) {
      return invoke('plugin:image|from_bytes', { bytes: imageBytes(bytes) }).then((rid) => new Image(rid));
    }

    static fromPath(path) {
      return invoke('plugin:image|from_path', { path }).then((rid) => new Image(rid));
    }

    rgba() {
      return invoke('plugin:image|rgba', { rid: this.rid }).then((data) => new Uint8Array(data));
    }

    size() {
      return invoke('plugin:image|size', { rid: this.rid });
    }
  }

  function imageBytes(bytes) {
    if (bytes instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(bytes));
    }
    if (ArrayBuffer.isView(bytes)) {
      return Array.from(new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    }
    return bytes;
  }

  // An icon argument: an Image by its resource id, raw bytes as a list of
  // numbers, or a path.
  function imageArg(image) {
    if (image === null || image === undefined) {
      return image;
    }
    return image instanceof Image ? image.rid : imageBytes(image);
  }

  const image = { Image, transformImage: imageArg };

  // ---------------------------------------------------------------- window

  const UserAttentionType = Object.freeze({ Critical: 1, Informational: 2 });

  class CloseRequestedEvent {
    constructor(e) {
      this.event = e.event;
      this.id = e.id;
      this.prevented = false;
    }

    preventDefault() {
      this.prevented = true;
    }

    isPreventDefault() {
      return this.prevented;
    }
  }

  class Window {
    // With options (other than {skip: true}) the window is created; `created`
    // then settles with the window or the error.
    constructor(label, options = {}) {
      this.label = label;
      if (!options.skip) {
        this.created = invoke('plugin:window|create', { options: Object.assign({}, options, { label }) }).then(
          () => this,
        );
        // Observed through `created`; not an unhandled rejection of the page.
        this.created.catch(() => {});
      }
    }

    static getCurrent() {
      return getCurrentWindow();
    }

    static getAll() {
      return getAllWindows();
    }

    static getByLabel(label) {
      return getAllWindows().then((all) => all.find((w) => w.label === label) || null);
    }

    static getFocusedWindow() {
      return getAllWindows().then(async (all) => {
        for (const w of all) {
          if (await w.isFocused()) {
            return w;
          }
        }
        return null;
      });
    }

    clearEffects() {
      return invoke('plugin:window|set_effects', { label: this.label, value: null });
    }

    listen(event, handler) {
      return listen(event, handler, { target: { kind: 'Window', label: this.label } });
    }

    once(event, handler) {
      return once(event, handler, { target: { kind: 'Window', label: this.label } });
    }

    emit(event, payload) {
      return emit(event, payload);
    }

    emitTo(target, event, payload) {
      return emitTo(target, event, payload);
    }

    onResized(handler) {
      return this.listen(VelmoEvent.WINDOW_RESIZED, (e) =>
        handler(Object.assign({}, e, { payload: toPhysicalSize(e.payload) })),
      );
    }

    onMoved(handler) {
      return this.listen(VelmoEvent.WINDOW_MOVED, (e) =>
        handler(Object.assign({}, e, { payload: toPhysicalPosition(e.payload) })),
      );
    }

    // Unless the handler calls preventDefault, the window is destroyed after it.
    onCloseRequested(handler) {
      return this.listen(VelmoEvent.WINDOW_CLOSE_REQUESTED, async (e) => {
        const request = new CloseRequestedEvent(e);
        await handler(request);
        if (!request.isPreventDefault()) {
          await this.destroy();
        }
      });
    }

    onFocusChanged(handler) {
      return Promise.all([
        this.listen(VelmoEvent.WINDOW_FOCUS, (e) => handler(Object.assign({}, e, { payload: true }))),
        this.listen(VelmoEvent.WINDOW_BLUR, (e) => handler(Object.assign({}, e, { payload: false }))),
      ]).then(([focus, blur]) => () => Promise.all([focus(), blur()]));
    }

    onScaleChanged(handler) {
      return this.listen(VelmoEvent.WINDOW_SCALE_FACTOR_CHANGED, handler);
    }

    onThemeChanged(handler) {
      return this.listen(VelmoEvent.WINDOW_THEME_CHANGED, handler);
    }
  }

  // Queries about the window: [method, command, conversion of the answer].
  const WINDOW_QUERIES = [
    ['scaleFactor', 'scale_factor'],
    ['innerPosition', 'inner_position', toPhysicalPosition],
    ['outerPosition', 'outer_position', toPhysicalPosition],
    ['innerSize', 'inner_size', toPhysicalSize],
    ['outerSize', 'outer_size', toPhysicalSize],
    ['isFullscreen', 'is_fullscreen'],
    ['isMinimized', 'is_minimized'],
    ['isMaximized', 'is_maximized'],
    ['isFocused', 'is_focused'],
    ['isDecorated', 'is_decorated'],
    ['isResizable', 'is_resizable'],
    ['isMaximizable', 'is_maximizable'],
    ['isMinimizable', 'is_minimizable'],
    ['isClosable', 'is_closable'],
    ['isVisible', 'is_visible'],
    ['isEnabled', 'is_enabled'],
    ['isAlwaysOnTop', 'is_always_on_top'],
    ['title', 'title'],
    ['theme', 'theme'],
    ['activityName', 'activity_name'],
    ['sceneIdentifier', 'scene_identifier'],
  ];

  // Actions without a value: [method, command].
  const WINDOW_ACTIONS = [
    ['center', 'center'],
    ['maximize', 'maximize'],
    ['unmaximize', 'unmaximize'],
    ['toggleMaximize', 'toggle_maximize'],
    ['minimize', 'minimize'],
    ['unminimize', 'unminimize'],
    ['show', 'show'],
    ['hide', 'hide'],
    ['close', 'close'],
    ['destroy', 'destroy'],
    ['setFocus', 'set_focus'],
    ['startDragging', 'start_dragging'],
  ];

  // Setters, sent as {label, value}: [method, command, conversion of the value].
  const WINDOW_SETTERS = [
    ['requestUserAttention', 'request_user_attention'],
    ['setResizable', 'set_resizable'],
    ['setEnabled', 'set_enabled'],
    ['setMaximizable', 'set_maximizable'],
    ['setMinimizable', 'set_minimizable'],
    ['setClosable', 'set_closable'],
    ['setTitle', 'set_title'],
    ['setDecorations', 'set_decorations'],
    ['setShadow', 'set_shadow'],
    ['setEffects', 'set_effects'],
    ['setAlwaysOnTop', 'set_always_on_top'],
    ['setAlwaysOnBottom', 'set_always_on_bottom'],
    ['setContentProtected', 'set_content_protected'],
    ['setSize', 'set_size', sizeArg],
    ['setMinSize', 'set_min_size', sizeArg],
    ['setMaxSize', 'set_max_size', sizeArg],
    ['setSizeConstraints', 'set_size_constraints'],
    ['setPosition', 'set_position', positionArg],
    ['setFullscreen', 'set_fullscreen'],
    ['setSimpleFullscreen', 'set_simple_fullscreen'],
    ['setFocusable', 'set_focusable'],
    ['setIcon', 'set_icon', imageArg],
    ['setSkipTaskbar', 'set_skip_taskbar'],
    ['setCursorGrab', 'set_cursor_grab'],
    ['setCursorVisible', 'set_cursor_visible'],
    ['setCursorIcon', 'set_cursor_icon'],
    ['setCursorPosition', 'set_cursor_position', positionArg],
    ['setIgnoreCursorEvents', 'set_ignore_cursor_events'],
    ['setBackgroundColor', 'set_background_color'],
    ['startResizeDragging', 'start_resize_dragging'],
    ['setBadgeCount', 'set_badge_count'],
    ['setBadgeLabel', 'set_badge_label'],
    ['setOverlayIcon', 'set_overlay_icon', imageArg],
    ['setProgressBar', 'set_progress_bar'],
    ['setVisibleOnAllWorkspaces', 'set_visible_on_all_workspaces'],
    ['setTitleBarStyle', 'set_title_bar_style'],
    ['setTheme', 'set_theme'],
  ];

  const identity = (v) => v;

  // Adds the methods of a table to a prototype. Methods are non-enumerable, as
  // those of a class body are.
  function addMethods(proto, table, make) {
    for (const [method, command, convert] of table) {
      Object.defineProperty(proto, method, {
        value: make(command, convert || identity),
        writable: true,
        configurable: true,
      });
    }
  }

  function queryMethod(module) {
    return (command, convert) =>
      function () {
        return invoke('plugin:' + module + '|' + command, { label: this.label }).then(convert);
      };
  }

  function actionMethod(module) {
    return (command) =>
      function () {
        return invoke('plugin:' + module + '|' + command, { label: this.label });
      };
  }

  function setterMethod(module) {
    return (command, convert) =>
      function (value) {
        return invoke('plugin:' + module + '|' + command, { label: this.label, value: convert(value) });
      };
  }

  addMethods(Window.prototype, WINDOW_QUERIES, queryMethod('window'));
  addMethods(Window.prototype, WINDOW_ACTIONS, actionMethod('window'));
  addMethods(Window.prototype, WINDOW_SETTERS, setterMethod('window'));

  function getCurrentWindow() {
    return new Window(currentWindowLabel(), { skip: true });
  }

  function getAllWindows() {
    return invoke('plugin:window|get_all_windows', {}).then((labels) =>
      (labels || []).map((label) => new Window(label, { skip: true })),
    );
  }

  // Monitor queries carry the current window's label: the native side reads
  // monitors through a window's screen.
  function currentMonitor() {
    return invoke('plugin:window|current_monitor', { label: currentWindowLabel() }).then(toMonitor);
  }

  function primaryMonitor() {
    return invoke('plugin:window|primary_monitor', { label: currentWindowLabel() }).then(toMonitor);
  }

  function monitorFromPoint(x, y) {
    return invoke('plugin:window|monitor_from_point', { label: currentWindowLabel(), x, y }).then(toMonitor);
  }

  function availableMonitors() {
    return invoke('plugin:window|available_monitors', { label: currentWindowLabel() }).then((list) =>
      (list || []).map(toMonitor),
    );
  }

  function cursorPosition() {
    return invoke('plugin:window|cursor_position', { label: currentWindowLabel() }).then(toPhysicalPosition);
  }

  const windowModule = {
    Window,
    CloseRequestedEvent,
    UserAttentionType,
    LogicalSize,
    PhysicalSize,
    LogicalPosition,
    PhysicalPosition,
    getCurrentWindow,
    getAllWindows,
    currentMonitor,
    primaryMonitor,
    monitorFromPoint,
    availableMonitors,
    cursorPosition,
  };

  // ---------------------------------------------------------------- webview

  class Webview {
    // With options (other than {skip: true}) the web view is created inside
    // `window`; `created` then settles with the web view or the error.
    constructor(window, label, options = {}) {
      this.window = window;
      this.label = label;
      if (!options.skip) {
        this.created = invoke('plugin:webview|create_webview', {
          windowLabel: window.label,
          options: Object.assign({}, options, { label }),
        }).then(() => this);
        this.created.catch(() => {});
      }
    }

    static getCurrent() {
      return getCurrentWebview();
    }

    static getAll() {
      return getAllWebviews();
    }

    static getByLabel(label) {
      return getAllWebviews().then((all) => all.find((w) => w.label === label) || null);
    }

    reparent(window) {
      const label = typeof window === 'string' ? window : window.label;
      return invoke('plugin:webview|reparent', { label: this.label, window: label });
    }

    listen(event, handler) {
      return listen(event, handler, { target: { kind: 'Webview', label: this.label } });
    }

    once(event, handler) {
      return once(event, handler, { target: { kind: 'Webview', label: this.label } });
    }

    emit(event, payload) {
      return emit(event, payload);
    }

    emitTo(target, event, payload) {
      return emitTo(target, event, payload);
    }
  }

  const WEBVIEW_QUERIES = [
    ['position', 'webview_position', toPhysicalPosition],
    ['size', 'webview_size', toPhysicalSize],
  ];

  const WEBVIEW_ACTIONS = [
    ['close', 'webview_close'],
    ['setFocus', 'set_webview_focus'],
    ['hide', 'webview_hide'],
    ['show', 'webview_show'],
    ['clearAllBrowsingData', 'clear_all_browsing_data'],
  ];

  const WEBVIEW_SETTERS = [
    ['setSize', 'set_webview_size', sizeArg],
    ['setPosition', 'set_webview_position', positionArg],
    ['setAutoResize', 'set_webview_auto_resize'],
    ['setZoom', 'set_webview_zoom'],
    ['setBackgroundColor', 'set_webview_background_color'],
  ];

  addMethods(Webview.prototype, WEBVIEW_QUERIES, queryMethod('webview'));
  addMethods(Webview.prototype, WEBVIEW_ACTIONS, actionMethod('webview'));
  addMethods(Webview.prototype, WEBVIEW_SETTERS, setterMethod('webview'));

  function getCurrentWebview() {
    const meta = metadata().currentWebview || {};
    return new Webview(new Window(meta.windowLabel, { skip: true }), meta.label, { skip: true });
  }

  // Native code answers [{windowLabel, label}, ...].
  function getAllWebviews() {
    return invoke('plugin:webview|get_all_webviews', {}).then((list) =>
      (list || []).map((w) => new Webview(new Window(w.windowLabel, { skip: true }), w.label, { skip: true })),
    );
  }

  const webview = { Webview, getCurrentWebview, getAllWebviews };

  // ---------------------------------------------------------------- webviewWindow

  // A window together with the one web view that fills it (same label): the
  // window's methods, plus those that only a web view has.
  class WebviewWindow extends Window {
    constructor(label, options = {}) {
      super(label, { skip: true });
      if (!options.skip) {
        this.created = invoke('plugin:webview|create_webview_window', {
          options: Object.assign({}, options, { label }),
        }).then(() => this);
        this.created.catch(() => {});
      }
    }

    static getCurrent() {
      return getCurrentWebviewWindow();
    }

    static getAll() {
      return getAllWebviewWindows();
    }

    static getByLabel(label) {
      return getAllWebviewWindows().then((all) => all.find((w) => w.label === label) || null);
    }

    listen(event, handler) {
      return listen(event, handler, { target: { kind: 'WebviewWindow', label: this.label } });
    }

    once(event, handler) {
      return once(event, handler, { target: { kind: 'WebviewWindow', label: this.label } });
    }
  }

  for (const method of ['clearAllBrowsingData', 'setZoom', 'setAutoResize']) {
    Object.defineProperty(WebviewWindow.prototype, method, {
      value: Webview.prototype[method],
      writable: true,
      configurable: true,
    });
  }

  function getCurrentWebviewWindow() {
    const meta = metadata().currentWebview || {};
    return new WebviewWindow(meta.label, { skip: true });
  }

  function getAllWebviewWindows() {
    return getAllWebviews().then((all) =>
      all.filter((w) => w.label === w.window.label).map((w) => new WebviewWindow(w.label, { skip: true })),
    );
  }

  const webviewWindow = { WebviewWindow, getCurrentWebviewWindow, getAllWebviewWindows };

  // ---------------------------------------------------------------- app

  const app = {
    getVersion: () => invoke('plugin:app|version', {}),
    getName: () => invoke('plugin:app|name', {}),
    getVelmoVersion: () => invoke('plugin:app|velmo_version', {}),
    getIdentifier: () => invoke('plugin:app|identifier', {}),
    getBundleType: () => invoke('plugin:app|bundle_type', {}),
    supportsMultipleWindows: () => invoke('plugin:app|supports_multiple_windows', {}),
    show: () => invoke('plugin:app|app_show', {}),
    hide: () => invoke('plugin:app|app_hide', {}),
    defaultWindowIcon: () =>
      invoke('plugin:app|default_window_icon', {}).then((rid) => (rid === null || rid === undefined ? null : new Image(rid))),
    setTheme: (theme) => invoke('plugin:app|set_app_theme', { theme }),
    setDockVisibility: (visible) => invoke('plugin:app|set_dock_visibility', { visible }),
    fetchDataStoreIdentifiers: () => invoke('plugin:app|fetch_data_store_identifiers', {}),
    removeDataStore: (uuid) => invoke('plugin:app|remove_data_store', { uuid }),
  };

  // ---------------------------------------------------------------- menu

  // Menus and their items are native objects; the page holds a handle (rid,
  // id, kind). An item's action gets its own channel, which native code
  // messages with the item's id when it is chosen.
  const MenuKind = Object.freeze({
    Menu: 'Menu',
    Submenu: 'Submenu',
    MenuItem: 'MenuItem',
    Predefined: 'Predefined',
    Check: 'Check',
    Icon: 'Icon',
  });

  function itemRef(item) {
    return [item.rid, item.kind];
  }

  // Items given to a menu: created items by reference, plain options as they are.
  function itemsArg(items) {
    const list = Array.isArray(items) ? items : [items];
    return list.map((item) => (item instanceof MenuItemBase ? itemRef(item) : itemOptions(item)));
  }

  function itemOptions(options) {
    if (!options || typeof options !== 'object') {
      return options;
    }
    const out = Object.assign({}, options);
    delete out.action;
    if (out.items) {
      out.items = itemsArg(out.items);
    }
    if (out.icon !== undefined) {
      out.icon = imageArg(out.icon);
    }
    return out;
  }

  function newMenuItem(Kind, kind, options) {
    const handler = new Channel(options && typeof options.action === 'function' ? options.action : null);
    return invoke('plugin:menu|new', { kind, options: itemOptions(options || {}), handler }).then(
      ([rid, id]) => new Kind(rid, id, kind),
    );
  }

  // Native code answers items as [rid, id, kind].
  function itemFromRef(ref) {
    if (!ref) {
      return null;
    }
    const [rid, id, kind] = ref;
    const Kind = {
      Menu,
      Submenu,
      MenuItem,
      Predefined: PredefinedMenuItem,
      Check: CheckMenuItem,
      Icon: IconMenuItem,
    }[kind];
    return Kind ? new Kind(rid, id, kind) : null;
  }

  class MenuItemBase extends Resource {
    constructor(rid, id, kind) {
      super(rid);
      this.id = id;
      this.kind = kind;
    }
  }

  function menuCall(command, item, extra) {
    return invoke('plugin:menu|' + command, Object.assign({ rid: item.rid, kind: item.kind }, extra));
  }

  // Shared by menus and submenus.
  const CONTAINER_METHODS = {
    append(items) {
      return menuCall('append', this, { items: itemsArg(items) });
    },
    prepend(items) {
      return menuCall('prepend', this, { items: itemsArg(items) });
    },
    insert(items, position) {
      return menuCall('insert', this, { items: itemsArg(items), position });
    },
    remove(item) {
      return menuCall('remove', this, { item: itemRef(item) });
    },
    removeAt(position) {
      return menuCall('remove_at', this, { position }).then(itemFromRef);
    },
    items() {
      return menuCall('items', this, {}).then((refs) => (refs || []).map(itemFromRef));
    },
    get(id) {
      return menuCall('get', this, { id }).then(itemFromRef);
    },
    popup(at, window) {
      const label = window ? (typeof window === 'string' ? window : window.label) : currentWindowLabel();
      return menuCall('popup', this, { window: label, at: positionArg(at) });
    },
  };

  const TEXT_METHODS = {
    text() {
      return menuCall('text', this, {});
    },
    setText(text) {
      return menuCall('set_text', this, { text });
    },
  };

  const ENABLED_METHODS = {
    isEnabled() {
      return menuCall('is_enabled', this, {});
    },
    setEnabled(enabled) {
      return menuCall('set_enabled', this, { enabled });
    },
  };

  const ICON_METHODS = {
    setIcon(icon) {
      return menuCall('set_icon', this, { icon: imageArg(icon) });
    },
  };

  const ACCELERATOR_METHODS = {
    setAccelerator(accelerator) {
      return menuCall('set_accelerator', this, { accelerator });
    },
  };

  function mix(Class, ...sources) {
    for (const source of sources) {
      for (const name of Object.keys(source)) {
        Object.defineProperty(Class.prototype, name, { value: source[name], writable: true, configurable: true });
      }
    }
  }

  class Menu extends MenuItemBase {
    static new(options) {
      return newMenuItem(Menu, MenuKind.Menu, options);
    }

    static default() {
      return invoke('plugin:menu|create_default', {}).then(([rid, id]) => new Menu(rid, id, MenuKind.Menu));
    }

    setAsAppMenu() {
      return invoke('plugin:menu|set_as_app_menu', { rid: this.rid }).then((previous) => itemFromRef(previous));
    }

    setAsWindowMenu(window) {
      const label = window ? (typeof window === 'string' ? window : window.label) : currentWindowLabel();
      return invoke('plugin:menu|set_as_window_menu', { rid: this.rid, window: label }).then((previous) =>
        itemFromRef(previous),
      );
    }
  }

  class Submenu extends MenuItemBase {
    static new(options) {
      return newMenuItem(Submenu, MenuKind.Submenu, options);
    }

    setAsWindowsMenuForNSApp() {
      return invoke('plugin:menu|set_as_windows_menu_for_nsapp', { rid: this.rid });
    }

    setAsHelpMenuForNSApp() {
      return invoke('plugin:menu|set_as_help_menu_for_nsapp', { rid: this.rid });
    }
  }

  class MenuItem extends MenuItemBase {
    static new(options) {
      return newMenuItem(MenuItem, MenuKind.MenuItem, options);
    }
  }

  class CheckMenuItem extends MenuItemBase {
    static new(options) {
      return newMenuItem(CheckMenuItem, MenuKind.Check, options);
    }

    isChecked() {
      return menuCall('is_checked', this, {});
    }

    setChecked(checked) {
      return menuCall('set_checked', this, { checked });
    }
  }

  class IconMenuItem extends MenuItemBase {
    static new(options) {
      return newMenuItem(IconMenuItem, MenuKind.Icon, options);
    }
  }

  class PredefinedMenuItem extends MenuItemBase {
    static new(options) {
      return newMenuItem(PredefinedMenuItem, MenuKind.Predefined, options);
    }
  }

  mix(Menu, CONTAINER_METHODS);
  mix(Submenu, CONTAINER_METHODS, TEXT_METHODS, ENABLED_METHODS, ICON_METHODS);
  mix(MenuItem, TEXT_METHODS, ENABLED_METHODS, ACCELERATOR_METHODS);
  mix(CheckMenuItem, TEXT_METHODS, ENABLED_METHODS, ACCELERATOR_METHODS);
  mix(IconMenuItem, TEXT_METHODS, ENABLED_METHODS, ACCELERATOR_METHODS, ICON_METHODS);
  mix(PredefinedMenuItem, TEXT_METHODS);

  const menu = { Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem, MenuKind };

  // ---------------------------------------------------------------- tray

  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }

    // Tray events (clicks, enter, leave) reach options.action through a channel.
    static new(options = {}) {
      const handler = new Channel(typeof options.action === 'function' ? options.action : null);
      const args = Object.assign({}, options);
      delete args.action;
      if (args.menu) {
        args.menu = itemRef(args.menu);
      }
      if (args.icon !== undefined) {
        args.icon = imageArg(args.icon);
      }
      return invoke('plugin:tray|new', { options: args, handler }).then(([rid, id]) => new TrayIcon(rid, id));
    }

    static getById(id) {
      return invoke('plugin:tray|get_by_id', { id }).then((rid) =>
        rid === null || rid === undefined ? null : new TrayIcon(rid, id),
      );
    }

    static removeById(id) {
      return invoke('plugin:tray|remove_by_id', { id });
    }

    setIcon(icon) {
      return invoke('plugin:tray|set_icon', { rid: this.rid, icon: imageArg(icon) });
    }

    setMenu(menu) {
      return invoke('plugin:tray|set_menu', { rid: this.rid, menu: menu ? itemRef(menu) : null });
    }

    setTooltip(tooltip) {
      return invoke('plugin:tray|set_tooltip', { rid: this.rid, tooltip });
    }

    setTitle(title) {
      return invoke('plugin:tray|set_title', { rid: this.rid, title });
    }

    setVisible(visible) {
      return invoke('plugin:tray|set_visible', { rid: this.rid, visible });
    }

    setTempDirPath(path) {
      return invoke('plugin:tray|set_temp_dir_path', { rid: this.rid, path });
    }

    setIconAsTemplate(asTemplate) {
      return invoke('plugin:tray|set_icon_as_template', { rid: this.rid, asTemplate });
    }

    setIconWithAsTemplate(icon, asTemplate) {
      return invoke('plugin:tray|set_icon_with_as_template', { rid: this.rid, icon: imageArg(icon), asTemplate });
    }

    setShowMenuOnLeftClick(onLeft) {
      return invoke('plugin:tray|set_show_menu_on_left_click', { rid: this.rid, onLeft });
    }
  }

  const tray = { TrayIcon };

  // ---------------------------------------------------------------- path

  // The folders that resolve_directory knows, by number.
  const BaseDirectory = Object.freeze({
    Audio: 1,
    Cache: 2,
    Config: 3,
    Data: 4,
    LocalData: 5,
    Document: 6,
    Download: 7,
    Picture: 8,
    Public: 9,
    Video: 10,
    Resource: 11,
    Temp: 12,
    AppConfig: 13,
    AppData: 14,
    AppLocalData: 15,
    AppCache: 16,
    AppLog: 17,
    Desktop: 18,
    Executable: 19,
    Font: 20,
    Home: 21,
    Runtime: 22,
    Template: 23,
  });

  function resolveDirectory(directory, path) {
    return invoke('plugin:path|resolve_directory', path === undefined ? { directory } : { directory, path });
  }

  const windowsPaths = () => internals.platform === 'windows';

  const path = {
    BaseDirectory,
    sep: () => (windowsPaths() ? '\\' : '/'),
    delimiter: () => (windowsPaths() ? ';' : ':'),
    resolve: (...paths) => invoke('plugin:path|resolve', { paths }),
    normalize: (p) => invoke('plugin:path|normalize', { path: p }),
    join: (...paths) => invoke('plugin:path|join', { paths }),
    dirname: (p) => invoke('plugin:path|dirname', { path: p }),
    extname: (p) => invoke('plugin:path|extname', { path: p }),
    basename: (p, ext) => invoke('plugin:path|basename', ext === undefined ? { path: p } : { path: p, ext }),
    isAbsolute: (p) => invoke('plugin:path|is_absolute', { path: p }),
    resolveResource: (p) => resolveDirectory(BaseDirectory.Resource, p),
  };
  for (const name of Object.keys(BaseDirectory)) {
    path[name[0].toLowerCase() + name.slice(1) + 'Dir'] = () => resolveDirectory(BaseDirectory[name]);
  }

  // ---------------------------------------------------------------- mocks

  // For a page's own tests outside the shell: answer commands from a function
  // and pretend to live in a given window. clearMocks undoes both.
  const saved = { invoke: null, metadata: undefined };

  function mockIPC(handler) {
    const current = window.__VELMO_INTERNALS__;
    if (!saved.invoke) {
      saved.invoke = current.invoke;
    }
    current.invoke = (cmd, args, options) =>
      new Promise((resolve, reject) => {
        try {
          Promise.resolve(handler(cmd, args, options)).then(resolve, reject);
        } catch (e) {
          reject(e);
        }
      });
  }

  function mockWindows(current, ...additionalWindows) {
    const internalsNow = window.__VELMO_INTERNALS__;
    if (saved.metadata === undefined) {
      saved.metadata = internalsNow.metadata;
    }
    internalsNow.metadata = {
      currentWindow: { label: current },
      currentWebview: { windowLabel: current, label: current },
      windows: [current, ...additionalWindows],
    };
  }

  function mockConvertFileSrc(platform) {
    mockedPlatform = platform;
  }

  function clearMocks() {
    const internalsNow = window.__VELMO_INTERNALS__;
    if (saved.invoke) {
      internalsNow.invoke = saved.invoke;
      saved.invoke = null;
    }
    if (saved.metadata !== undefined) {
      internalsNow.metadata = saved.metadata;
      saved.metadata = undefined;
    }
    mockedPlatform = null;
  }

  const mocks = { mockIPC, mockWindows, mockConvertFileSrc, clearMocks };

  // ---------------------------------------------------------------- the global

  const api = {};
  const members = {
    app,
    core,
    dpi,
    event,
    image,
    menu,
    mocks,
    path,
    tray,
    webview,
    webviewWindow,
    window: windowModule,
  };
  for (const name of Object.keys(members)) {
    Object.defineProperty(api, name, { value: Object.freeze(members[name]), enumerable: true });
  }
  Object.defineProperty(window, '__VELMO__', { value: api, enumerable: true });
})();
