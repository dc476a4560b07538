#!/usr/bin/env python3
"""End-to-end tests of page notifications in the real program.

  test_notifications.py --shell BIN --observer BIN --server BIN CASE [--keep]

A service page (pages/notify.html on kalvoren.test) makes notifications with
the page's Notification API, which the desktop page script hands to the
notifications plugin. The page wraps the bridge's invoke before the page
script sends anything, so it reports exactly which commands the page script
sent, with which arguments, and how each ended. The desktop's notification
server is notification_server on the session's private bus; it writes every
call it receives to a JSON-lines log.
"""

import json
import subprocess
import sys

sys.dont_write_bytecode = True

import harness  # noqa: E402
from harness import HarnessError, read_json_lines  # noqa: E402
from test_bridge import BridgeSession, check  # noqa: E402

REPORT_TIMEOUT = 120
NOTIFY_TIMEOUT = 60
PRODUCT_NAME = "Kalvoren"
NOTIFY = "plugin:notifications|notify"
BIG = 3 * 1000 * 1000
# What the plugin shows at most of a title and a body, in bytes of UTF-8.
MAX_SUMMARY_BYTES = 1024
MAX_BODY_BYTES = 8 * 1024
FFFD = "\ufffd"


class NotifySession(BridgeSession):
    def start_notification_server(self, binary, capabilities):
        proc = self._spawn("notification-server", [str(binary), "--log", str(self.server_log), "--capabilities",
                                                   capabilities], stdout=subprocess.PIPE)
        if proc.stdout.readline().decode().strip() != "READY":
            raise HarnessError("the notification server did not start; see " +
                               str(self.dir / "notification-server.err"))

    @property
    def server_log(self):
        return self.dir / "notifications.jsonl"

    def print_diagnostics(self, out=sys.stderr):
        super().print_diagnostics(out)
        print("notification server:", file=out)
        for e in self.server_calls():
            print(f"  {json.dumps(e)[:500]}", file=out)

    def server_calls(self, method=None):
        return [e for e in read_json_lines(self.server_log) if method is None or e["method"] == method]

    def wait_notifies(self, count):
        """The first count Notify calls the server received."""

        def arrived():
            check(self.app.poll() is None, f"the shell ended with {self.app.returncode}:\n{self.app_stderr()}")
            found = self.server_calls("Notify")
            return found if len(found) >= count else None

        return self.wait_until(arrived, NOTIFY_TIMEOUT, f"{count} notification(s) at the server")[:count]

    def done(self, case):
        return self.report(f"the page of case {case} reported", REPORT_TIMEOUT, event="done", case=case)["body"]


def calls_of(report, command):
    return [c for c in report["calls"] if c["cmd"] == command]


def payloads(report):
    return [c["args"]["options"] for c in calls_of(report, NOTIFY)]


def check_page_answers(report, notifies):
    """The answers the page script got: permission granted, each notify null, the click listener refused."""
    check(report["desktop"], "the desktop page script did not run on the page")
    check(report["permission"] == "granted", f"Notification.permission is {report['permission']!r}")
    check(report["requested"] == {"outcome": "resolved", "value": "granted"},
          f"Notification.requestPermission() ended {report['requested']}")
    granted = calls_of(report, "plugin:notifications|is_permission_granted")
    check(granted and all(c["result"] == {"outcome": "resolved", "value": True} for c in granted),
          f"is_permission_granted answered {granted}")
    check(not calls_of(report, "plugin:notifications|request_permission"), "request_permission was asked")
    calls = calls_of(report, NOTIFY)
    check(len(calls) == notifies, f"the page script sent {len(calls)} notify calls, not {notifies}: {calls}")
    for c in calls:
        check(c["result"] == {"outcome": "resolved", "value": None}, f"notify ended {c['result']}")
    listen = calls_of(report, "plugin:notifications|register_listener")
    check(len(listen) == 1 and listen[0]["args"]["event"] == "notificationClicked"
          and listen[0]["args"]["handler"].startswith("__CHANNEL__:")
          and listen[0]["result"] == {"outcome": "resolved", "value": None},
          f"register_listener: {listen}")
    active = calls_of(report, "plugin:notifications|set_click_listener_active")
    check(len(active) == 1 and active[0]["args"] == {"active": True}
          and active[0]["result"] == {"outcome": "rejected", "value": "click listeners are not supported on this platform"},
          f"set_click_listener_active: {active}")


def check_notify_call(entry, summary, body):
    """One Notify as the server received it: silent, no actions, the server's own timeout."""
    where = f"Notify {json.dumps(entry)[:400]}"
    check(entry["summary"] == summary, f"{where}: summary is not {summary!r}")
    check(entry["body"] == body, f"{where}: body is not {body!r}")
    check(entry["app_name"] == PRODUCT_NAME, f"{where}: app_name")
    check(entry["replaces_id"] == 0, f"{where}: replaces_id")
    check(entry["app_icon"] == "", f"{where}: app_icon")
    check(entry["actions"] == [], f"{where}: actions")
    check(entry["hints"] == {"suppress-sound": "true"}, f"{where}: hints")
    check(entry["expire_timeout"] == -1, f"{where}: expire_timeout")


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name

    def session(self, page_case):
        self.session_ = NotifySession(self.name, self.args.observer, f"/pages/notify.html?case={page_case}",
                                      keep=self.args.keep)
        return self.session_


class Shown(Case):
    """Title and body, no title, markup characters: as the server receives them."""

    def __init__(self, args, name, capabilities):
        super().__init__(args, name)
        self.capabilities = capabilities

    def run(self):
        with self.session("shown") as s:
            s.start_notification_server(self.args.server, self.capabilities)
            s.launch(self.args.shell)
            report = s.done("shown")
            check_page_answers(report, 3)
            sent = payloads(report)
            check(sent == [
                {"id": 1, "title": "Hi", "body": "there", "extra": {"href": "http://kalvoren.test/chat/1"}},
                {"id": 2},
                {"id": 3, "title": 'Tom <b>&</b> "Jerry"', "body": "a <i>b</i> & c"},
            ], f"the page script sent {sent}")
            got = s.wait_notifies(3)
            markup = "body-markup" in self.capabilities.split(",")
            check_notify_call(got[0], "Hi", "there")
            check_notify_call(got[1], PRODUCT_NAME, "")
            # The summary is plain text for every server; the body is escaped only for one that reads markup.
            check_notify_call(got[2], 'Tom <b>&</b> "Jerry"',
                              "a &lt;i&gt;b&lt;/i&gt; &amp; c" if markup else "a <i>b</i> & c")
            check(len(s.server_calls("GetCapabilities")) == 3, "the server's capabilities were not asked each time")
            check(len(s.server_calls("Notify")) == 3, f"more notifications: {s.server_calls('Notify')}")
            print(f"server with {self.capabilities}: " + "; ".join(f"{e['summary']!r} / {e['body']!r}" for e in got))


class IdsAfterNavigation(Case):
    """Ids 1 and 2 in one document, 1 again in the next; the server never sees them."""

    def run(self):
        with self.session("navigate") as s:
            s.start_notification_server(self.args.server, "body")
            s.launch(self.args.shell)
            first = s.done("navigate")
            check_page_answers(first, 2)
            second = s.done("after")
            check_page_answers(second, 1)
            ids = [[p["id"] for p in payloads(r)] for r in (first, second)]
            check(ids == [[1, 2], [1]], f"the notification ids were {ids}")
            got = s.wait_notifies(3)
            for entry, title in zip(got, ("first", "second", "third")):
                check_notify_call(entry, title, "")
            print(f"ids per document {ids}; the server got " + ", ".join(e["summary"] for e in got) +
                  f" with replaces_id {[e['replaces_id'] for e in got]}")


class BigAndInvalid(Case):
    """Megabytes and lone surrogates change only what is shown; the program runs on."""

    def run(self):
        with self.session("big_and_invalid") as s:
            s.start_notification_server(self.args.server, "body,body-markup")
            s.launch(self.args.shell)
            report = s.done("big_and_invalid")
            check_page_answers(report, 3)
            sent = payloads(report)
            check(sent[0]["title"] == {"length": BIG} and sent[0]["body"] == {"length": BIG},
                  f"the big notification was sent as {sent[0]}")
            check(sent[1]["title"] == "a\ud800b" and sent[1]["body"] == "\udc00 lone \udbff",
                  f"the notification with lone surrogates was sent as {sent[1]!r}")
            got = s.wait_notifies(3)
            big, invalid, after = got
            summary, body = big["summary"], big["body"]
            # Cut to the plugin's limits at a character boundary, with an ellipsis; the body escaped after the cut.
            check(summary == "<" * (MAX_SUMMARY_BYTES - 3) + "\u2026",
                  f"the big title was shown as {len(summary)} characters: {summary[:40]!r}...{summary[-5:]!r}")
            check(body == "&amp;" * (MAX_BODY_BYTES - 3) + "\u2026",
                  f"the big body was shown as {len(body)} characters: {body[:40]!r}...{body[-10:]!r}")
            check_notify_call(invalid, f"a{FFFD}b", f"{FFFD} lone {FFFD}")
            check_notify_call(after, "after", "still here")
            check(s.app.poll() is None, "the shell ended")
            print(f"big: summary {len(summary.encode())} bytes, body {len(body.encode())} bytes; "
                  f"lone surrogates: {invalid['summary']!r} / {invalid['body']!r}; then {after['summary']!r}")


class NoServer(Case):
    """No notification server on the bus: the page still gets its answers and the program runs on."""

    def run(self):
        with self.session("no_server") as s:
            s.launch(self.args.shell)
            report = s.done("no_server")
            check_page_answers(report, 2)
            check([p["title"] for p in payloads(report)] == ["nobody listens", "second"], f"sent {payloads(report)}")
            # Once a server is there, the next notification reaches it.
            s.start_notification_server(self.args.server, "body")
            s.signal("again")
            got = s.wait_notifies(1)
            check_notify_call(got[0], "now heard", "")
            check(len(s.server_calls("Notify")) == 1, f"the server got {s.server_calls('Notify')}")
            print(f"no server: notify answered {[c['result'] for c in calls_of(report, NOTIFY)]}; "
                  f"then with a server: {got[0]['summary']!r}")


CASES = {
    "shown_markup_server": lambda args, name: Shown(args, name, "body,body-markup"),
    "shown_plain_server": lambda args, name: Shown(args, name, "body"),
    "ids_after_navigation": IdsAfterNavigation,
    "big_and_invalid": BigAndInvalid,
    "no_server": NoServer,
}


if __name__ == "__main__":
    sys.exit(harness.run_cases(CASES, __doc__, ("--server",)))
