#!/usr/bin/env python3
"""End-to-end tests of where navigations of "main" go, in the real web view.

  test_navigation.py --shell BIN --observer BIN CASE [--keep]

The stand-in service runs its "bridge" scenario and sends "main" on to a test
page (pages/navigation.html or pages/frame_navigation_host.html). Links are
clicked with real pointer input (xdotool, at the places the page reports);
script navigations are started by signals the page polls for. What reaches the
desktop's default URL handler is recorded by the harness's handler; what
reaches the network, by the stand-in, which is the proxy for every host.
"""

import subprocess
import sys
import time

sys.dont_write_bytecode = True

import harness  # noqa: E402
from test_bridge import REPORT_TIMEOUT, BridgeSession, check  # noqa: E402
from test_links import LinkSession  # noqa: E402

SERVICE = "kalvoren.test"
FOREIGN = "foreign.test"
# How long a refused navigation is given to show itself (a load, a launch).
SETTLE = 2.0


class NavigationSession(BridgeSession):
    def __init__(self, name, observer, start, keep=False):
        super().__init__(name, observer, start, keep=keep)
        self.alive_count = 0

    def ready(self, **fields):
        return self.report("the navigation page is ready", event="ready", **fields)["body"]

    def reports_of(self, **fields):
        return [r for r in self.reports() if all((r["body"] or {}).get(k) == v for k, v in fields.items())]

    def click(self, window, point):
        subprocess.run(["xdotool", "mousemove", "--window", str(window), str(point["x"]), str(point["y"]), "click",
                        "1"], env=self.infra_env, check=True)

    def still_there(self, document):
        """The page that reported `document` is still the one in "main"."""
        self.alive_count += 1
        self.signal(f"alive-{self.alive_count}")
        body = self.report("the page answers that it is still there", event="alive", n=self.alive_count)["body"]
        check(body["document"] == document, f'"main" shows another document now: {body}')

    def opened(self, url):
        self.wait_until(lambda: url in self.opened_urls(), REPORT_TIMEOUT,
                        f"{url} reached the desktop's default handler (got {self.opened_urls()})")

    def requests_to(self, host):
        return [(r["method"], r["path"]) for r in self.requests() if r["host"].split(":")[0] == host]


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name

    def session(self, start):
        self.session_ = NavigationSession(self.name, self.args.observer, start, keep=self.args.keep)
        return self.session_

    def launch(self, session):
        session.launch(self.args.shell)
        return session.main_window()


class LinksLeaveBeforeRequest(Case):
    """Foreign links, a foreign form POST, a redirect abroad, a host that does not
    resolve and a scripted foreign navigation reach the default handler; the
    stand-in never sees a request for them and "main" keeps its page."""

    def run(self):
        with self.session("/pages/navigation.html") as s:
            window = self.launch(s)
            page = s.ready(search="")
            rects, document = page["rects"], page["document"]
            expected = []
            for target, url in (("foreign", "http://foreign.test/page"), ("post", "http://foreign.test/submit"),
                                ("redirect", "http://foreign.test/redirected"),
                                ("unresolvable", "http://no-such-host.invalid/x")):
                s.click(window, rects[target])
                s.opened(url)
                expected.append(url)
                s.still_there(document)
            s.signal("script-foreign")
            s.opened("http://foreign.test/scripted")
            expected.append("http://foreign.test/scripted")
            s.still_there(document)
            time.sleep(SETTLE)
            check(s.opened_urls() == expected, f"handed to the system: {s.opened_urls()}")
            check(s.requests_to(FOREIGN) == [], f"requests reached {FOREIGN}: {s.requests_to(FOREIGN)}")
            check(s.requests_to("no-such-host.invalid") == [], "a request reached the host that does not resolve")
            # The redirect itself was the service's to answer.
            check(s.requests(path="/redirect"), "the service page that redirects was never asked for")


class ServicePagesStay(Case):
    """Service links, a redirect at home and going back load in "main"; nothing
    goes to the system."""

    def run(self):
        with self.session("/pages/navigation.html") as s:
            window = self.launch(s)
            first = s.ready(search="")
            s.click(window, first["rects"]["service"])
            second = s.ready(search="?second=1")
            s.click(window, second["rects"]["service_redirect"])
            s.ready(search="?redirected=1")
            s.signal("script-back?redirected=1")
            # Shown again (from the engine's cache or loaded anew): a second report of it.
            s.wait_until(lambda: len(s.reports_of(search="?second=1")) >= 2, REPORT_TIMEOUT,
                         "going back showed the page before")
            time.sleep(SETTLE)
            check(s.opened_urls() == [], f"handed to the system: {s.opened_urls()}")


class OtherSchemes(Case):
    """A mail link, clicked or set by script, goes to the system; about: pages
    are refused; "main" keeps its page throughout."""

    def run(self):
        with self.session("/pages/navigation.html") as s:
            window = self.launch(s)
            page = s.ready(search="")
            document = page["document"]
            s.click(window, page["rects"]["mailto"])
            s.opened("mailto:someone@example.org?subject=hi")
            s.still_there(document)
            s.signal("script-mailto")
            s.opened("mailto:script@example.org")
            s.still_there(document)
            s.signal("script-mailto_redirect")
            s.opened("mailto:redirected@example.org")
            s.still_there(document)
            for name in ("about_blank", "about_srcdoc"):
                s.signal(f"script-{name}")
                time.sleep(SETTLE)
                s.still_there(document)
            check(s.opened_urls() == ["mailto:someone@example.org?subject=hi", "mailto:script@example.org",
                                      "mailto:redirected@example.org"],
                  f"handed to the system: {s.opened_urls()}")


class FramesHandNothing(Case):
    """A foreign frame navigating itself and a frame of its own to mail and
    telephone links launches nothing; its ordinary navigation loads in the frame."""

    def run(self):
        with self.session("/pages/frame_navigation_host.html") as s:
            self.launch(s)
            host = s.ready(page="frame_navigation_host")
            frame = s.report("the foreign frame navigated within itself", event="frame")["body"]
            check(frame["document"] == host["document"] and frame["data"]["frame"] == "navigated", f"frame report {frame}")
            time.sleep(SETTLE)
            check(s.opened_urls() == [], f"a frame handed to the system: {s.opened_urls()}")
            paths = [path for _, path in s.requests_to(FOREIGN)]
            check("/pages/frame_navigated.html" in paths, f"the frame's own navigation never left: {paths}")


class UnshowableKeepPage(Case):
    """Navigations the engine cannot carry out (FTP, also to a partner host and by
    redirect; a resource: URL with nothing there) leave "main" on its page: no
    error page, nothing to the default handler, no request for them."""

    def run(self):
        with self.session("/pages/navigation.html") as s:
            self.launch(s)
            document = s.ready(search="")["document"]
            for name in ("ftp", "ftp_partner", "ftp_redirect", "resource"):
                s.signal(f"script-{name}")
                time.sleep(SETTLE)
                s.still_there(document)
            time.sleep(SETTLE)
            s.still_there(document)
            check(s.opened_urls() == [], f"handed to the system: {s.opened_urls()}")
            check(s.requests_to(FOREIGN) == [], f"requests reached {FOREIGN}: {s.requests_to(FOREIGN)}")
            check(s.requests_to("accounts.google.com") == [], "a request reached the partner host")
            check(s.requests(path="/redirect"), "the service page that redirects was never asked for")


# What pages/refused_sequence.html hands to the desktop, in its order.
SEQUENCE = ["http://foreign.test/sequence-link", "http://foreign.test/sequence-submit", "mailto:sequence@example.org",
            "http://unresolvable.invalid/x"]
SEQUENCE_STARTS = 8


class RefusalsInARow(Case):
    """A service page whose foreign frame tries mail and telephone links while it
    loads leaves four ways in a row (a link, a POST form, a mail link, a host
    that does not resolve): in every one of several fresh starts each reaches
    the default handler exactly once, and none reaches the network."""

    def run(self):
        failures = []
        for run in range(1, SEQUENCE_STARTS + 1):
            with self.session("/pages/refused_sequence.html") as s:
                self.launch(s)
                document = s.report("the page is ready", event="ready", page="refused_sequence")["body"]["document"]
                s.report("the page is still there after the last step", event="settled", document=document)
                # A lost hand-over shows as a missing URL: the gate gives up on
                # an answer after 10 s, so this waits well beyond that.
                try:
                    s.wait_until(lambda: len(s.opened_urls()) >= len(SEQUENCE), 60, "every step handed over")
                except AssertionError:
                    pass
                time.sleep(SETTLE)
                opened = s.opened_urls()
                leaked = [(m, p) for m, p in s.requests_to(FOREIGN) if not p.startswith("/pages/frame_navigat")]
                leaked += s.requests_to("unresolvable.invalid")
                steps = sorted(r["body"]["n"] for r in s.reports() if (r["body"] or {}).get("event") == "step")
                if opened != SEQUENCE or leaked or steps != list(range(1, len(SEQUENCE) + 1)):
                    failures.append(f"start {run}: opened {opened}, requests {leaked}, steps taken {steps}")
                    s.failed = True
        print(f"{SEQUENCE_STARTS - len(failures)} of {SEQUENCE_STARTS} starts handed every step over once")
        check(not failures, "\n".join(failures))


class FrameLinksStayInFrame(Case):
    """Real clicks on links aimed at a new window inside child frames of a service
    page: the frame of a service host loads its link itself; the click in a frame
    of another host opens nothing and moves nothing. "main" keeps its page and
    nothing reaches the default handler."""

    # frame, where its link leads, whether the frame goes there
    ROWS = (
        ("foreign", "http://foreign.test/pages/frame_navigated.html?from=foreign", False),
        ("service", "http://kalvoren.test/pages/frame_navigated.html?from=service", True),
    )

    def run(self):
        self.session_ = LinkSession(self.name, self.args.observer, "/pages/frame_links_host.html", keep=self.args.keep)
        with self.session_ as s:
            s.launch(self.args.shell)
            document = s.report("the page is ready", event="ready", page="frame_links_host")["body"]["document"]
            page = s.geometry()
            check(sorted(page["rects"]) == ["foreign", "service"], f"frame links reported: {page['rects']}")
            origin = s.web_view_origin(page)
            for frame, url, loads in self.ROWS:
                s.click_link(origin, page, frame)
                click = s.wait_until(lambda: s.reports_of(event="click", frame=frame), REPORT_TIMEOUT,
                                     f"the {frame} frame saw the click")[0]

                def arrived():
                    return [b for b in s.reports_of(event="frame") if b["href"] == url]

                if loads:
                    went = s.wait_until(arrived, REPORT_TIMEOUT, f"the {frame} frame loaded its link")[0]
                    check(went["document"] == document, '"main" left its page')
                    check(click["defaultPrevented"], f"the {frame} frame's click went on to a new window: {click}")
                else:
                    time.sleep(SETTLE)
                    check(not arrived(), f"the {frame} frame loaded its link")
                    path = url.split(FOREIGN, 1)[1]
                    check(path not in [r["path"] for r in s.requests() if r["host"].split(":")[0] == FOREIGN],
                          f"a request for {url} left")
            check(s.opened_urls() == [], f"handed to the system: {s.opened_urls()}")
            documents = {b["document"] for b in s.reports_of() if b and "document" in b}
            check(documents == {document}, f'"main" showed other documents: {documents}')


CASES = {
    "links_leave_before_request": LinksLeaveBeforeRequest,
    "service_pages_stay": ServicePagesStay,
    "other_schemes": OtherSchemes,
    "frames_hand_nothing": FramesHandNothing,
    "unshowable_keep_page": UnshowableKeepPage,
    "refusals_in_a_row": RefusalsInARow,
    "frame_links_stay_in_frame": FrameLinksStayInFrame,
}


if __name__ == "__main__":
    sys.exit(harness.run_cases(CASES, __doc__))
