// Kalvoren desktop shell: runs at the creation of every document in the main window.
// On the service's own pages it marks the desktop, keeps new-window links and window.open
// in this window, and hands Notification to the shell's native notifications.
(function () {
	'use strict';

	// Filled in at build time with the host of the service origin.
	var SERVICE_HOST = '@KALVOREN_SERVICE_HOST@';
	var host = location.host;
	if (!host || (host !== SERVICE_HOST && host !== 'www.' + SERVICE_HOST &&
		!/^(localhost|127\.0\.0\.1)(:\d+)?$/.test(host))) {
		return;
	}

	var isMac = /Mac/.test(navigator.platform);
	var platform = isMac ? 'mac' : 'win';
	window.__KALVOREN_DESKTOP__ = true;
	window.__KALVOREN_PLATFORM__ = platform;

	function apply() {
		var root = document.documentElement;
		root.dataset.desktop = '1';
		root.dataset.platform = platform;
		root.style.setProperty('--titlebar', isMac ? '38px' : '0px');
	}
	if (document.documentElement) {
		apply();
	} else {
		document.addEventListener('DOMContentLoaded', apply, { once: true });
	}

	// Capture phase, so this runs before the opener's click handler, which
	// skips clicks whose default action is already prevented.
	document.addEventListener('click', function (event) {
		var target = event.target;
		var link = target && target.closest ? target.closest('a[target="_blank"]') : null;
		if (!link || !link.href || !/^https?:/.test(link.href)) {
			return;
		}
		event.preventDefault();
		location.href = link.href;
	}, true);

	window.open = function (url) {
		if (url) {
			location.href = String(url);
		}
		return null;
	};

	// Page API of the shell; looked up on every use, never kept.
	function core() {
		return window.__VELMO__ && window.__VELMO__.core;
	}

	var notifSeq = 1;

	function startClickListener() {
		var api = core();
		if (!api) {
			return;
		}
		api.addPluginListener('notifications', 'notificationClicked', function (event) {
			var now = core();
			if (now) {
				now.invoke('focus_main_window').catch(function () {});
			}
			var href = event && event.data && event.data.href;
			if (href) {
				location.href = String(href);
			}
		}).then(function () {
			return core().invoke('plugin:notifications|set_click_listener_active', { active: true });
		});
	}

	function requestPermission() {
		var api = core();
		if (!api) {
			return Promise.resolve('denied');
		}
		return api.invoke('plugin:notifications|is_permission_granted').then(function (granted) {
			return granted ? 'granted' : core().invoke('plugin:notifications|request_permission');
		}).catch(function () {
			return 'denied';
		});
	}

	function BridgedNotification(title, options) {
		if (!core()) {
			return;
		}
		var payload = { id: notifSeq++, title: title };
		if (options) {
			payload.body = options.body;
			if (options.data && options.data.href) {
				payload.extra = { href: String(options.data.href) };
			}
		}
		requestPermission().then(function (permission) {
			if (permission === 'granted') {
				return core().invoke('plugin:notifications|notify', { options: payload });
			}
		}).catch(function () {});
	}
	BridgedNotification.permission = 'granted';
	BridgedNotification.requestPermission = requestPermission;
	window.Notification = BridgedNotification;

	if (document.readyState === 'loading') {
		document.addEventListener('DOMContentLoaded', startClickListener);
	} else {
		startClickListener();
	}
})();
