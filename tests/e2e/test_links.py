#!/usr/bin/env python3
"""End-to-end tests of where link clicks go, with real clicks.

  test_links.py --shell BIN --observer BIN CASE [--keep]

"main" shows a test page (pages/links.html) with one link per row of the
click table. The test clicks each link with synthesized X input (xdotool:
modifier keys held down, the pointer moved to the middle of the link, a button
clicked), at the link's place on the screen: the page reports its links'
boxes in page coordinates, and the X11 observer reports where the web view's
window sits on the screen. What a click did is seen from outside: the page
the window went to (it reports its load), and the URLs that reached the
desktop's default URL handler (a recorder of the test's own XDG folders).
"""

import base64
import json
import subprocess
import sys
import time
from urllib.parse import quote

sys.dont_write_bytecode = True

import harness  # noqa: E402
from test_bridge import BridgeSession, check  # noqa: E402

REPORT_TIMEOUT = 120
# How long a click that should open nothing is given to open something anyway.
QUIET = 3.0

# openbox without its mouse bindings: its default Alt+button bindings (move and
# resize) would take Alt-clicks before the page saw them.
OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <mouse><dragThreshold>1</dragThreshold><doubleClickTime>200</doubleClickTime></mouse>
  <keyboard/>
</openbox_config>
"""

# xdotool key names of the modifiers, and button numbers.
# No Meta: WebKitGTK reports a held Super key as no modifier at all, and
# Xvfb's keymap has Meta only as the shifted Alt key; the click script's Meta
# rule is covered by its unit tests.
KEYS = {"none": (), "ctrl": ("ctrl",), "shift": ("shift",), "alt": ("alt",)}
MAIN_BUTTON, MIDDLE_BUTTON = 1, 2


class LinkSession(BridgeSession):
    def _start_openbox(self):
        rc = self.dir / "openbox-rc.xml"
        rc.write_text(OPENBOX_RC)
        self._spawn("openbox", ["openbox", "--sm-disable", "--config-file", str(rc)])
        self._wait(self._wm_ready, 30, "openbox did not take over the display")

    def reports_of(self, **fields):
        return [r["body"] for r in self.reports() if all((r["body"] or {}).get(k) == v for k, v in fields.items())]

    def ready_links(self, count):
        """The count-th report of the links page having loaded (1 is the first)."""
        def found():
            check(self.app.poll() is None, f"the shell ended with {self.app.returncode}:\n{self.app_stderr()}")
            ready = self.reports_of(event="ready", page="links")
            return ready[count - 1] if len(ready) >= count else None

        return self.wait_until(found, REPORT_TIMEOUT, f"the links page loaded ({count})")

    def geometry(self):
        """Where the links are in the page, asked once "main" is on the screen."""
        self.main_window()
        self.signal("geometry")
        return self.wait_until(lambda: self.reports_of(event="geometry"), REPORT_TIMEOUT, "the page's geometry")[-1]

    def web_view_origin(self, page):
        """Screen position of the page's (0, 0): the client window of "main", once its size is the page's."""
        def placed():
            events = [e for e in self.timeline().events
                      if e.get("role") == "main" and e.get("pid") == self.app.pid and "width" in e]
            if not events or not events[-1].get("viewable"):
                return None
            last = events[-1]
            if (last["width"], last["height"]) != (page["innerWidth"], page["innerHeight"]):
                return None
            return last["x"], last["y"]

        check(page["devicePixelRatio"] == 1, f"device pixel ratio {page['devicePixelRatio']}")
        return self.wait_until(placed, 30, '"main" placed at the size the page reports')

    def click_link(self, origin, page, link, keys="none", button=MAIN_BUTTON):
        box = page["rects"][link]
        x = origin[0] + int(box["x"] + box["width"] / 2)
        y = origin[1] + int(box["y"] + box["height"] / 2)
        xdotool = ["xdotool", "mousemove", "--sync", str(x), str(y)]
        for key in KEYS[keys]:
            xdotool += ["keydown", key]
        xdotool += ["click", str(button)]
        for key in reversed(KEYS[keys]):
            xdotool += ["keyup", key]
        subprocess.run(xdotool, env=self.infra_env, check=True)

    def wait_click_seen(self, link, count):
        """The page's own report of the count-th click (or auxclick) on the link."""
        def seen():
            clicks = [b for b in self.reports_of(page="links", link=link) if b["event"] in ("click", "auxclick")]
            return clicks[count - 1] if len(clicks) >= count else None

        return self.wait_until(seen, REPORT_TIMEOUT, f"the page saw the click on {link}")


# The rows of the click table on a service page: link, keys, button, and
# where the click ends up: ("window", from) when "main" goes to the landing
# page of that link, ("system", url) when the default handler gets the URL,
# ("not opener", None) when nothing reaches the default handler.
SERVICE_ROWS = (
    ("blank_http_none", "none", MAIN_BUTTON, ("window", "blank_http_none")),
    ("blank_http_ctrl", "ctrl", MAIN_BUTTON, ("window", "blank_http_ctrl")),
    ("blank_http_shift", "shift", MAIN_BUTTON, ("window", "blank_http_shift")),
    ("blank_mailto", "none", MAIN_BUTTON, ("system", "mailto:desk-blank@kalvoren.test")),
    ("plain_none", "none", MAIN_BUTTON, ("window", "plain_none")),
    ("plain_ctrl", "ctrl", MAIN_BUTTON, ("system", "http://kalvoren.test/pages/landing.html?from=plain_ctrl")),
    ("plain_shift", "shift", MAIN_BUTTON, ("system", "http://kalvoren.test/pages/landing.html?from=plain_shift")),
    ("plain_alt", "alt", MAIN_BUTTON, ("not opener", None)),
    ("plain_middle", "none", MIDDLE_BUTTON, ("not opener", None)),
    ("plain_foreign", "none", MAIN_BUTTON, ("system", "http://example.org/foreign")),
)

PARTNER_ROWS = (
    ("blank_service_abs", "none", MAIN_BUTTON, ("nothing", None)),
    ("plain_ctrl", "ctrl", MAIN_BUTTON, ("nothing", None)),
    ("plain_shift", "shift", MAIN_BUTTON, ("nothing", None)),
)


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name

    def session(self, start):
        self.session_ = LinkSession(self.name, self.args.observer, start, keep=self.args.keep)
        return self.session_


class ClickTable(Case):
    """Real clicks on the links of a page; each ends where the click table says."""

    def __init__(self, args, name, start, rows):
        super().__init__(args, name)
        self.start, self.rows = start, rows

    def run(self):
        with self.session(self.start) as s:
            s.launch(self.args.shell)
            loads = 1
            s.ready_links(loads)
            page = s.geometry()
            origin = s.web_view_origin(page)
            clicks = {}
            lines = []
            for link, keys, button, (where, what) in self.rows:
                opened_before = len(s.opened_urls())
                landings_before = len(s.reports_of(event="landing"))
                s.click_link(origin, page, link, keys, button)
                clicks[link] = clicks.get(link, 0) + 1
                row = f"{link} ({keys}, button {button})"
                if where == "window":
                    landing = s.wait_until(lambda: s.reports_of(event="landing", **{"from": what}), REPORT_TIMEOUT,
                                           f"{row}: the window went to the landing page")[0]
                    loads += 1
                    s.ready_links(loads)
                    check(len(s.opened_urls()) == opened_before, f"{row}: opened {s.opened_urls()[opened_before:]}")
                    lines.append(f"{row}: in the window -> {landing['href']}")
                    continue
                seen = s.wait_click_seen(link, clicks[link])
                held = {k: k == keys for k in ("ctrl", "shift", "alt")}
                check(all(seen[k] == v for k, v in held.items()), f"{row}: the page saw keys other than held: {seen}")
                if where == "system":
                    got = s.wait_until(lambda: s.opened_urls()[opened_before:], REPORT_TIMEOUT,
                                       f"{row}: the default handler got a URL")
                    time.sleep(0.5)
                    got = s.opened_urls()[opened_before:]
                    check(got == [what], f"{row}: the default handler got {got}, not [{what!r}]")
                    lines.append(f"{row}: default handler <- {got[0]} (page saw defaultPrevented="
                                 f"{seen['defaultPrevented']})")
                else:
                    time.sleep(QUIET)
                    got = s.opened_urls()[opened_before:]
                    check(got == [], f"{row}: the default handler got {got}")
                    if where == "nothing":
                        # The opener's script took the click; the bridge refused its command.
                        check(seen["defaultPrevented"], f"{row}: the click was not cancelled: {seen}")
                        check(len(s.reports_of(event="landing")) == landings_before, f"{row}: the window moved")
                    landed = [b["from"] for b in s.reports_of(event="landing")[landings_before:]]
                    if landed:
                        loads += 1
                        s.ready_links(loads)
                    lines.append(f"{row}: nothing to the default handler (page saw {seen['event']}, "
                                 f"defaultPrevented={seen['defaultPrevented']}; window "
                                 f"{'went to the landing page of ' + ', '.join(landed) if landed else 'stayed'})")
            print("\n".join(lines))


class WindowOpen(Case):
    """window.open() on a service page returns null and does nothing; window.open(url) navigates "main"."""

    def run(self):
        with self.session("/pages/links.html") as s:
            s.launch(self.args.shell)
            s.ready_links(1)
            s.signal("open-empty")
            empty = s.report("window.open() returned", event="open-empty")["body"]
            check(empty["isNull"], f"window.open() returned something: {empty}")
            time.sleep(QUIET)
            check(s.reports_of(event="landing") == [] and s.opened_urls() == [], "window.open() did something")
            s.signal("open-url")
            landing = s.report("window.open(url) navigated main", event="landing", **{"from": "window_open"})["body"]
            check(s.opened_urls() == [], f"window.open(url) opened {s.opened_urls()}")
            print(f"window.open() -> null, nothing; window.open(url) -> main at {landing['href']}")


def markers_chain(port_placeholder="{port}"):
    """The markers page on each kind of host, each going on to the next; the last a data: page."""
    pages = [
        "http://kalvoren.test/pages/markers.html",
        "http://www.kalvoren.test/pages/markers.html",
        "http://localhost:5177/pages/markers.html",
        f"http://127.0.0.1:{port_placeholder}/pages/markers.html",
        "http://accounts.google.com/pages/markers.html",
        "data:text/html;base64," + base64.b64encode((harness.HERE / "pages" / "markers.html").read_bytes()).decode(),
    ]
    url = pages[-1]
    for page in reversed(pages[:-1]):
        url = page + "?next=" + quote(url, safe="{}")
    return url


class Markers(Case):
    """The desktop markers on service, www, development and loopback pages; none on partner or data: pages."""

    EXPECTED = {
        "http://kalvoren.test/": True,
        "http://www.kalvoren.test/": True,
        "http://localhost:5177/": True,
        "http://127.0.0.1:": True,
        "http://accounts.google.com/": False,
        "data:": False,
    }

    def run(self):
        with self.session(markers_chain()) as s:
            s.launch(self.args.shell)
            reports = s.wait_until(lambda: (lambda r: r if len(r) >= 6 else None)(s.reports_of(event="markers")),
                                   REPORT_TIMEOUT, "six markers pages reported")
            lines = []
            for prefix, marked in self.EXPECTED.items():
                body = next((b for b in reports if b["href"].startswith(prefix)), None)
                check(body is not None, f"no markers page on {prefix}: {[b['href'][:60] for b in reports]}")
                seen = (body["desktop"], body["platform"], body["datasetDesktop"], body["datasetPlatform"],
                        body["titlebar"], body["openReplaced"])
                want = (True, "win", "1", "win", "0px", True) if marked else (
                    "<undefined>", "<undefined>", None, None, None, False)
                check(seen == want, f"{prefix}: markers {seen}, expected {want}")
                lines.append(f"{prefix:28} desktop={body['desktop']} platform={body['platform']} "
                             f"data-desktop={body['datasetDesktop']} data-platform={body['datasetPlatform']} "
                             f"--titlebar={body['titlebar']} open replaced={body['openReplaced']}")
            print("\n".join(lines))


# What each direct call of pages/opener_calls.html gets, in its order.
REFUSED_SCHEME = "url {} is not allowed: only http, https, mailto and tel URLs are opened"
WITH = "invalid args `with` for command `open_url`: choosing the program is not allowed; the default handler opens the URL"
OPENER_CALLS = (
    ("rejected", REFUSED_SCHEME.format("file:///etc/passwd")),
    ("rejected", REFUSED_SCHEME.format("javascript:alert(1)")),
    ("rejected", REFUSED_SCHEME.format("kalvoren://orders/1")),
    ("rejected", REFUSED_SCHEME.format("data:text/html,x")),
    ("rejected", WITH),
    ("rejected", WITH),
    ("rejected", "Command plugin:opener|open_path not allowed by ACL"),
    ("rejected", 'path "/no/such/item" does not exist'),
    ("rejected", 'invalid args `paths` for command `reveal_item_in_dir`: "relative/item" is not an absolute path'),
    ("resolved", None),
)


class OpenerCalls(Case):
    """A service page calls the opener directly: no scheme outside the four, no program, no path of its choosing."""

    def run(self):
        with self.session("/pages/opener_calls.html") as s:
            s.launch(self.args.shell)
            results = s.report("the calls were answered", event="opener-calls")["body"]["results"]
            got = [(r["result"]["outcome"], r["result"].get("value")) for r in results]
            wrong = [f"  {r['cmd']} {json.dumps(r['args'])}: expected {e}, got {g}"
                     for r, e, g in zip(results, OPENER_CALLS, got) if e != g]
            check(len(got) == len(OPENER_CALLS) and not wrong, "answers:\n" + "\n".join(wrong))
            s.wait_until(lambda: s.opened_urls(), REPORT_TIMEOUT, "the allowed URL was opened")
            time.sleep(0.5)
            check(s.opened_urls() == ["https://example.org/allowed"], f"opened {s.opened_urls()}")
            print("\n".join(f"{r['cmd']} {json.dumps(r['args'])} -> {g[0]} {g[1]!r}" for r, g in zip(results, got)))
            print(f"default handler got: {s.opened_urls()}")


CASES = {
    "clicks_on_service_page": lambda args, name: ClickTable(args, name, "/pages/links.html", SERVICE_ROWS),
    "clicks_on_partner_page": lambda args, name: ClickTable(
        args, name, "http://accounts.google.com/pages/links.html", PARTNER_ROWS),
    "window_open": WindowOpen,
    "markers": Markers,
    "opener_calls": OpenerCalls,
}


if __name__ == "__main__":
    sys.exit(harness.run_cases(CASES, __doc__))
