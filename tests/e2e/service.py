#!/usr/bin/env python3
"""Local stand-in of the Kalvoren service, and the HTTP proxy in front of it.

Listens on 127.0.0.1 only. Requests come either in absolute form, as a client
that uses this server as its proxy sends them (RFC 9112 section 3.2.2:
"GET http://kalvoren.test/login HTTP/1.1"), or in origin form with a Host
header. Every host name is answered by this one server, so tests reach
kalvoren.test without any change to the system's name resolution.

Every request and every report a page posts back is appended to a JSON-lines
log, one object per line, with CLOCK_MONOTONIC times (time.monotonic()), the
same clock the X11 observer stamps its events with:

  {"kind": "request", "method", "host", "path", "headers", "received",
   "finished", "status", "held"}
  {"kind": "report", "host", "path", "received", "body"}

A request is logged when its answer has been written ("finished"), or when it
arrives if the scenario holds it ("held": true, "finished": null).

Scenarios (what GET /login does):
  normal        answers 200 at once with a small page that reports its load
  never-answer  accepts the request and never answers (until shutdown)
  error         answers with --status (default 503) and a small error page
  slow          waits --delay seconds, then answers as normal
  demo          the demo sign-in page, after --delay seconds (default 0)
  bridge        a page that sends the window on to --start (page-bridge tests)

In the bridge scenario every host also serves the page files of pages/ (or of
--pages) under /pages/<name>, so one page can be loaded on the service host,
its "www." host, a partner host or a loopback port. --start is where /login
sends the window: a path or URL (location.href; "{port}" in it becomes this
server's port), or "data:<name>", the page file <name> as a data: URL
(location.replace; the engine allows top navigation to data: URLs).
/redirect?to=<url> answers 302 with that Location.
A page asked for with "csp=block-ipc" in its query comes with a content
security policy that lets it reach its own origin only, so the page bridge's
requests to its ipc: scheme fail; "isolated=1" makes it cross-origin isolated
(COOP and COEP); "delay=<seconds>" holds its answer back.

With --updates <folder>, /desktop/<name> on every host is answered from that
folder: the file <name> as the body, "<name>.status" holding another status,
"<name>.redirect" holding a Location to answer 302 with, "<name>.endless"
making the body endless; while "<name>.hold" exists the answer waits. With --tunnel-port <n>, CONNECT requests (a client
reaching an https host through this proxy) are tunnelled to 127.0.0.1:<n>,
and only there; without it they are refused.

Pages and tests meet at /control/signal?name=<n>: a POST (from a test) sets the
signal, a GET answers {"set": true|false}. /report and /control answer CORS
requests from any origin (a data: page has the origin "null").

The first line on standard output is "PORT <n>" once the server listens.
"""

import argparse
import base64
import json
import select
import signal
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

HERE = Path(__file__).resolve().parent
PAGES = HERE / "pages"
SCENARIOS = ("normal", "never-answer", "error", "slow", "demo", "bridge")
# The page's own origin only: requests to the bridge's ipc: scheme are blocked.
CSP_BLOCK_IPC = "default-src 'self' 'unsafe-inline'"
# A cross-origin isolated document (WHATWG HTML) gets the finer clock of performance.now().
CROSS_ORIGIN_ISOLATED = (
    ("Cross-Origin-Opener-Policy", "same-origin"),
    ("Cross-Origin-Embedder-Policy", "require-corp"),
)
CORS = (
    ("Access-Control-Allow-Origin", "*"),
    ("Access-Control-Allow-Methods", "GET, POST"),
    ("Access-Control-Allow-Headers", "Content-Type"),
)

# A page that tells the service when it has loaded, with what the engine
# reports about itself. Plain ES5 so it runs in any engine.
TEST_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Kalvoren test login</title>
<style>html,body{margin:0;height:100%;background:#101014;color:#fff;font:14px sans-serif}</style>
</head><body><p id="state">login page</p>
<script>
window.addEventListener('load', function () {
  var report = {event: 'load', href: location.href, language: navigator.language,
                languages: navigator.languages, userAgent: navigator.userAgent,
                sinceNavigationStart: performance.now()};
  fetch('/report', {method: 'POST', headers: {'Content-Type': 'application/json'},
                    body: JSON.stringify(report)});
});
</script></body></html>
"""

ERROR_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Unavailable</title></head>
<body style="background:#fff;color:#000"><h1>Service unavailable</h1></body></html>
"""


class Log:
    """Appends JSON objects, one per line, flushed at once so a test can read them while we run."""

    def __init__(self, path):
        self._lock = threading.Lock()
        self._file = open(path, "a", encoding="utf-8") if path else None

    def write(self, entry):
        line = json.dumps(entry, sort_keys=True)
        with self._lock:
            if self._file:
                self._file.write(line + "\n")
                self._file.flush()
            else:
                print(line, flush=True)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KalvorenTestService/1"

    def log_message(self, format, *args):  # the JSON log replaces the default access log
        pass

    # -- request target ------------------------------------------------------

    def _target(self):
        """(host, path) of the request, in absolute form or origin form."""
        if self.path.startswith(("http://", "https://")):
            parts = urlsplit(self.path)
            path = parts.path or "/"
            if parts.query:
                path += "?" + parts.query
            return parts.netloc, path
        return self.headers.get("Host", ""), self.path

    def _entry(self, received, status, held=False):
        host, path = self._target()
        return {
            "kind": "request",
            "method": self.command,
            "host": host,
            "path": path,
            "headers": {k: v for k, v in self.headers.items()},
            "received": received,
            "finished": None if held else time.monotonic(),
            "status": status,
            "held": held,
        }

    def _send(self, received, status, body=b"", content_type="text/html; charset=utf-8", extra=()):
        self.send_response(status)
        if body or status not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()
        self.server.log.write(self._entry(received, status))

    # -- methods -------------------------------------------------------------

    def do_GET(self):
        received = time.monotonic()
        _, path = self._target()
        route, _, query = path.partition("?")
        if route == "/login":
            self._login(received)
        elif self.server.updates is not None and route.startswith("/desktop/"):
            self._update_file(received, route[len("/desktop/") :])
        elif self.server.scenario == "bridge" and route.startswith("/pages/"):
            self._page(received, route[len("/pages/") :], parse_qs(query))
        elif self.server.scenario == "bridge" and route == "/redirect":
            # A service page that sends the window elsewhere (RFC 9110, 15.4.3).
            to = parse_qs(query).get("to", ["/"])[0]
            self._send(received, 302, extra=(("Location", to),))
        elif self.server.scenario == "bridge" and route == "/control/signal":
            name = parse_qs(query).get("name", [""])[0]
            body = json.dumps({"set": name in self.server.signals}).encode()
            self._send(received, 200, body, "application/json", extra=CORS)
        else:
            self._send(received, 404, b"not found\n", "text/plain")

    do_HEAD = do_GET

    def do_OPTIONS(self):
        # CORS preflight (WHATWG Fetch) of a page on another origin.
        self._send(time.monotonic(), 204, extra=CORS + (("Access-Control-Max-Age", "600"),))

    def do_POST(self):
        received = time.monotonic()
        host, path = self._target()
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        route = path.split("?", 1)[0]
        if route == "/report":
            try:
                body = json.loads(raw.decode("utf-8")) if raw else None
            except (UnicodeDecodeError, json.JSONDecodeError):
                body = {"unparsed": raw.decode("utf-8", "replace")}
            self.server.log.write({"kind": "report", "host": host, "path": path, "received": received, "body": body})
            self._send(received, 204, extra=CORS)
        elif route == "/control/signal" and self.server.scenario == "bridge":
            self.server.signals.add(parse_qs(urlsplit(path).query).get("name", [""])[0])
            self._send(received, 204, extra=CORS)
        elif route == "/session" and self.server.scenario == "demo":
            self._send(received, 303, extra=(("Location", "/login?signed-in=1"),))
        else:
            self._send(received, 404, b"not found\n", "text/plain")

    def do_CONNECT(self):
        # Plain-HTTP hosts are served here; a tunnel goes to the one loopback
        # port the test named, never elsewhere.
        received = time.monotonic()
        if self.server.tunnel_port is None:
            self._send(received, 405, b"no tunnels\n", "text/plain")
            self.close_connection = True
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.server.tunnel_port), timeout=10)
        except OSError:
            self._send(received, 502, b"tunnel failed\n", "text/plain")
            self.close_connection = True
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.server.log.write(self._entry(received, 200))
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while not self.server.stopping.is_set():
                ready, _, _ = select.select(sockets, [], [], 0.2)
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()

    def _update_file(self, received, name):
        folder = self.server.updates
        if "/" in name or name.startswith("."):
            self._send(received, 404, b"not found\n", "text/plain")
            return
        status_file, redirect_file = folder / (name + ".status"), folder / (name + ".redirect")
        while (folder / (name + ".hold")).exists():
            if self.server.stopping.wait(0.05):
                self.close_connection = True
                return
        if redirect_file.is_file():
            self._send(received, 302, extra=(("Location", redirect_file.read_text().strip()),))
        elif (folder / (name + ".endless")).is_file():
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.server.log.write(self._entry(received, 200))
            chunk = b"[" * 65536
            try:
                while not self.server.stopping.is_set():
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif status_file.is_file():
            body = (folder / name).read_bytes() if (folder / name).is_file() else b""
            self._send(received, int(status_file.read_text()), body, "application/json")
        elif (folder / name).is_file():
            kind = "application/json" if name.endswith(".json") else "application/octet-stream"
            self._send(received, 200, (folder / name).read_bytes(), kind)
        else:
            self._send(received, 404, b"not found\n", "text/plain")

    # -- scenarios -----------------------------------------------------------

    def _login(self, received):
        scenario = self.server.scenario
        if scenario == "never-answer":
            self.server.log.write(self._entry(received, None, held=True))
            self.server.stopping.wait()
            self.close_connection = True
            return
        if scenario in ("slow", "demo") and self.server.delay > 0:
            if self.server.stopping.wait(self.server.delay):
                self.close_connection = True
                return
        if scenario == "error":
            self._send(received, self.server.status, ERROR_PAGE.encode())
        elif scenario == "bridge":
            start = self.server.start.replace("{port}", str(self.server.server_address[1]))
            self._send(received, 200, forward_page(start, self.server.pages))
        elif scenario == "demo":
            self._send(received, 200, self.server.demo_page)
        else:
            self._send(received, 200, TEST_PAGE.encode())

    def _page(self, received, name, query):
        pages = self.server.pages
        if "/" in name or not (pages / name).is_file():
            self._send(received, 404, b"not found\n", "text/plain")
            return
        extra = (("Content-Security-Policy", CSP_BLOCK_IPC),) if query.get("csp") == ["block-ipc"] else ()
        if query.get("isolated") == ["1"]:
            extra += CROSS_ORIGIN_ISOLATED
        delay = float(query.get("delay", ["0"])[0])
        if delay > 0 and self.server.stopping.wait(delay):
            self.close_connection = True
            return
        self._send(received, 200, (pages / name).read_bytes(), extra=extra)


def page_data_url(pages, name):
    return "data:text/html;base64," + base64.b64encode((pages / name).read_bytes()).decode()


def forward_page(start, pages):
    """The bridge scenario's /login: sends the window on to start."""
    if start.startswith("data:"):
        step = f"location.replace({json.dumps(page_data_url(pages, start[len('data:') :]))});"
    else:
        step = f"location.href = {json.dumps(start)};"
    return (
        '<!doctype html><html><head><meta charset="utf-8"><title>Kalvoren test login</title></head>'
        f"<body><script>{step}</script></body></html>"
    ).encode()


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--scenario", choices=SCENARIOS, default="normal")
    parser.add_argument("--delay", type=float, default=None, help="seconds before /login answers (slow, demo)")
    parser.add_argument("--status", type=int, default=503, help="status of /login in the error scenario")
    parser.add_argument("--log", default=None, help="JSON-lines log file (default: standard output)")
    parser.add_argument("--start", default="/pages/probe.html", help="where /login sends the window (bridge)")
    parser.add_argument("--pages", type=Path, default=PAGES, help="folder of the page files (bridge)")
    parser.add_argument("--updates", type=Path, default=None, help="folder that answers /desktop/<name>")
    parser.add_argument("--tunnel-port", type=int, default=None, help="loopback port that CONNECT tunnels reach")
    args = parser.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.scenario = args.scenario
    server.delay = args.delay if args.delay is not None else (3.0 if args.scenario == "slow" else 0.0)
    server.status = args.status
    server.start = args.start
    server.pages = args.pages
    server.updates = args.updates
    server.tunnel_port = args.tunnel_port
    server.signals = set()
    server.log = Log(args.log)
    server.stopping = threading.Event()
    server.demo_page = (HERE / "demo" / "login.html").read_bytes()

    def stop(signum, frame):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever(poll_interval=0.1)
    server.server_close()


if __name__ == "__main__":
    sys.exit(main())
