#!/usr/bin/env python3
"""End-to-end tests of the self-update: manifest check, signed download, verification and hand-over.

  test_updater.py --shell BIN --secure-shell BIN --elf-installer BIN --observer BIN --secret-key FILE CASE [--keep]

Both shells trust the minisign key whose secret half is --secret-key.

--shell is the insecure test build: its service is http://kalvoren.test and
its updater may use plain http (UPDATER_INSECURE_TRANSPORT). The stand-in
service answers /desktop/<name> from a folder of update files (service.py
--updates).

--secure-shell is built like the product (insecure transport off) with the
service https://kalvoren.test: its endpoint https://kalvoren.test/desktop/
latest.json, and its web view's first page https://kalvoren.test/login, are
reached through the stand-in's CONNECT tunnel to an https server in this
process (HttpsServer), whose certificate authority is made here and trusted by
the updater through SSL_CERT_FILE. The web engine does not read SSL_CERT_FILE:
its load of the login page fails on the certificate and "main" shows the
shell's error page for it (or the offline page); either way "main" is shown.

On this platform the updater looks up the manifest's "linux-<arch>" entry
only; an executable installer (ELF or "#!") is written, made 0700 and started
directly with "/P" "/R" "/UPDATE" "/ARGS" and the program's arguments as they
are; NSIS and MSI payloads, and archives whose installer would be one, are
refused before any window is hidden or anything is written. The test
installer is a script that records its arguments and the time it started, or
its ELF twin (--elf-installer, installer_recorder.cpp).
"""

import contextlib
import json
import os
import platform
import re
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.dont_write_bytecode = True
from harness import Session, end_processes, descendants, run_cases  # noqa: E402
from service import TEST_PAGE  # noqa: E402

SPLASH, MAIN = "splash", "main"
STARTUP_TIMEOUT = 60
# After the last expected request, how long the shell must keep running with
# nothing more asked for.
QUIET_PERIOD = 3.0
USER_AGENT = "velmo-plugin-updater/2.10.1"
NEW_VERSION = "0.2.0"
# An installer inside an archive: found by its content ("#!"), whatever its name.
INSTALLER_NAME = "kalvoren-installer"
# A payload that is itself an installer is written under this name.
INSTALLER_FILE = "Kalvoren-0.2.0-installer"
TEMP_FOLDER = re.compile(r"^Kalvoren-0\.2\.0-updater-[A-Za-z0-9]{6}$")
HTTPS_HOST = "updates.kalvoren.test"
SERVICE_HOST = "kalvoren.test"
MAX_REDIRECTS = 10
# The only platform key this build looks up; the Windows keys never.
PLATFORM_KEY = f"linux-{platform.machine()}"
WINDOWS_KEYS = ("windows-x86_64-nsis", "windows-x86_64")
# Program arguments of the shell, and how the installer must receive them: as they are.
PROGRAM_ARGS = ["--profile=a b", "a/b", "plain", ""]
INSTALLER_ARGS = ["/P", "/R", "/UPDATE", "/ARGS"]
# First bytes of the payloads this platform refuses.
NSIS_PAYLOAD = b"MZ\x90\x00\x03\x00\x00\x00" + b"\x00" * 56 + b"This program cannot be run in DOS mode.\r\n"
MSI_PAYLOAD = bytes.fromhex("D0CF11E0A1B11AE1") + b"\x00" * 16 + b"\x3e\x00\x03\x00\xfe\xff" + b"\x00" * 64

# The shell's windows that the X server shows as the installer starts: asked of
# the server itself, so the answer does not depend on when an observer reads
# its events.
VISIBLE_SHELL_WINDOWS = ["xdotool", "search", "--onlyvisible", "--name", "^Kalvoren$"]

INSTALLER_SCRIPT = """#!/usr/bin/env python3
import json, os, subprocess, sys, time
started = time.monotonic()
visible = subprocess.run(%r, capture_output=True, text=True).stdout.split()
with open(os.environ["KALVOREN_TEST_INSTALLER_LOG"], "a") as log:
    log.write(json.dumps({"program": sys.argv[0], "args": sys.argv[1:], "t": started, "visible": visible}) + "\\n")
""" % (VISIBLE_SHELL_WINDOWS,)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class UpdateSession(Session):
    """A Session whose service answers update files from self.updates."""

    def __init__(self, name, args, tunnel_port=None, shell=None):
        self.updates_dir = None
        extra = ["--tunnel-port", str(tunnel_port)] if tunnel_port else []
        super().__init__(name, args.observer, keep=args.keep, service_args=extra)
        self.updates_dir = self.dir / "updates"
        self.updates_dir.mkdir()
        self.service_args += ["--updates", str(self.updates_dir)]
        self.secret_key = args.secret_key
        self.shell = shell or args.shell
        self.tmp = self.dir / "tmp"
        self.tmp.mkdir()
        self.installer_log = self.dir / "installer.jsonl"

    def app_env(self):
        env = super().app_env()
        env["TMPDIR"] = str(self.tmp)
        env["KALVOREN_TEST_INSTALLER_LOG"] = str(self.installer_log)
        env.update(getattr(self, "extra_env", {}))
        for name in getattr(self, "unset_env", ()):
            env.pop(name, None)
        return env

    # -- update files ----------------------------------------------------------------

    def clear_updates(self):
        for f in self.updates_dir.iterdir():
            f.unlink()

    def put(self, name, data):
        (self.updates_dir / name).write_bytes(data if isinstance(data, bytes) else data.encode())

    def sign(self, path):
        """The manifest's signature text for the file: Base64 of minisign's signature file."""
        sig = Path(str(path) + ".minisig")
        subprocess.run(
            ["minisign", "-S", "-s", self.secret_key, "-m", str(path), "-x", str(sig), "-t", "file:" + path.name],
            check=True, stdin=subprocess.DEVNULL, capture_output=True,
        )
        import base64

        text = base64.b64encode(sig.read_bytes()).decode()
        sig.unlink()
        return text

    def manifest(self, url, signature, version=NEW_VERSION, keys=(PLATFORM_KEY,)):
        self.put("latest.json", manifest_text(url, signature, version, keys))

    def signed_zip(self, name, entries, folder=None):
        """A ZIP archive of (name, bytes, mode) entries in the update folder (or folder); returns its signature."""
        path = (folder or self.updates_dir) / name
        write_zip(path, entries)
        return self.sign(path)

    def signed_file(self, path, data):
        """Writes data to path; returns its signature."""
        path.write_bytes(data)
        return self.sign(path)

    # -- the shell -------------------------------------------------------------------

    def start(self, args=(), cwd=None):
        self.launch(self.shell, args, cwd=cwd)

    def stop(self):
        if self.app is not None and self.app.poll() is None:
            end_processes([self.app.pid] + descendants(self.app.pid))

    def alive(self):
        return self.app.poll() is None

    def desktop_requests(self, name=None):
        return [r for r in self.requests() if r["path"].startswith("/desktop/" + (name or ""))]

    def wait_for_request(self, name, count=1, timeout=STARTUP_TIMEOUT):
        def found():
            check(self.alive(), f"the shell ended with {self.app.returncode}:\n{self.app_stderr()}")
            return len(self.desktop_requests(name)) >= count
        self.wait_until(found, timeout, f"{count} request(s) for /desktop/{name}")

    def stays_running(self):
        time.sleep(QUIET_PERIOD)
        check(self.alive(), f"the shell ended with {self.app.returncode}:\n{self.app_stderr()}")

    def temp_entries(self):
        return sorted(p.name for p in self.tmp.iterdir())

    def installer_runs(self):
        if not self.installer_log.exists():
            return []
        return [json.loads(line) for line in self.installer_log.read_text().splitlines() if line]

    def print_diagnostics(self, out=sys.stderr):
        super().print_diagnostics(out)
        https = getattr(self, "https", None)
        if https is not None:
            print("https server:", file=out)
            for e in list(https.handshakes):
                print(f"  {e['t']:10.3f} handshake sni={e['sni']} error={e['error']}", file=out)
            for e in list(https.log):
                print(f"  {e['t']:10.3f} {e['status']} {e['host']} {e['path']}", file=out)
        plain = [f"{r['method']} {r['host']} {r['path']} {r['status']}" for r in self.requests()]
        print(f"stand-in service requests: {plain}", file=out)
        print(f"temporary folder: {self.temp_entries()}; installer runs: {self.installer_runs()}", file=out)
        if getattr(self, "msiexec_log", None) is not None:
            print(f"msiexec runs: {read_lines(self.msiexec_log)}", file=out)

    def wait_main_shown(self):
        def shown():
            check(self.alive(), f"the shell ended with {self.app.returncode}:\n{self.app_stderr()}")
            return self.timeline().of("map", MAIN, self.app.pid)
        self.wait_until(shown, STARTUP_TIMEOUT, '"main" shown')


def manifest_text(url, signature, version=NEW_VERSION, keys=(PLATFORM_KEY,)):
    return json.dumps({
        "version": "v" + version, "notes": "test", "pub_date": "2026-12-01T10:00:00Z",
        "platforms": {key: {"url": url, "signature": signature} for key in keys},
    })


def write_zip(path, entries):
    with zipfile.ZipFile(path, "w") as z:
        for entry_name, data, mode in entries:
            info = zipfile.ZipInfo(entry_name)
            info.external_attr = mode << 16
            info.create_system = 3  # unix, so the mode counts
            z.writestr(info, data)


def installer_entries():
    # The installer's entry is not marked executable: the updater makes it 0700 itself.
    return [
        ("readme.txt", b"notes\n", stat.S_IFREG | 0o644),
        (INSTALLER_NAME, INSTALLER_SCRIPT.encode(), stat.S_IFREG | 0o644),
    ]


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name

    def session(self, **kwargs):
        self.session_ = UpdateSession(self.name, self.args, **kwargs)
        return self.session_


class NoUpdate(Case):
    """204 (whatever the body) and a manifest of the running version: one manifest request, no download."""

    def run(self):
        with self.session() as s:
            sig = s.signed_zip("installer.zip", installer_entries())
            s.manifest("http://kalvoren.test/desktop/installer.zip", sig)
            s.put("latest.json.status", "204")
            s.start()
            s.wait_for_request("latest.json")
            s.stays_running()
            check(len(s.desktop_requests()) == 1, f"requests: {[r['path'] for r in s.desktop_requests()]}")
            headers = {k.lower(): v for k, v in s.desktop_requests()[0]["headers"].items()}
            check(headers.get("user-agent") == USER_AGENT, f"user agent: {headers.get('user-agent')}")
            check(headers.get("accept") == "application/json", f"accept: {headers.get('accept')}")
            s.stop()

            (s.updates_dir / "latest.json.status").unlink()
            s.manifest("http://kalvoren.test/desktop/installer.zip", sig, version="0.1.1")
            s.start()
            s.wait_for_request("latest.json", count=2)
            s.stays_running()
            check(len(s.desktop_requests()) == 2, f"requests: {[r['path'] for r in s.desktop_requests()]}")
            check(s.temp_entries() == [], f"temporary folder: {s.temp_entries()}")


class DownloadFails(Case):
    """A download answered with 404: the shell keeps running and no temporary folder is made."""

    def run(self):
        with self.session() as s:
            s.manifest("http://kalvoren.test/desktop/missing.zip", "c2lnbmF0dXJl")
            s.start()
            s.wait_for_request("missing.zip")
            s.stays_running()
            headers = {k.lower(): v for k, v in s.desktop_requests("missing.zip")[0]["headers"].items()}
            check(headers.get("accept") == "application/octet-stream", f"accept: {headers.get('accept')}")
            check(headers.get("user-agent") == USER_AGENT, f"user agent: {headers.get('user-agent')}")
            check(s.temp_entries() == [], f"temporary folder: {s.temp_entries()}")


class TamperedInstaller(Case):
    """One bit of the signed installer flipped: verification fails and nothing is written."""

    def run(self):
        with self.session() as s:
            sig = s.signed_zip("installer.zip", installer_entries())
            path = s.updates_dir / "installer.zip"
            data = bytearray(path.read_bytes())
            data[len(data) // 2] ^= 0x04
            path.write_bytes(bytes(data))
            s.manifest("http://kalvoren.test/desktop/installer.zip", sig)
            s.start()
            s.wait_for_request("installer.zip")
            s.stays_running()
            check(s.temp_entries() == [], f"temporary folder: {s.temp_entries()}")
            check(s.installer_runs() == [], "the installer ran")


def check_installed(s, expected_args, installer=INSTALLER_NAME, others=("readme.txt",)):
    """The shell ended with 0 after starting the installer (the archive's entry or the written payload) with
    the arguments, from a new 0700 folder in which it is 0700; others are entries that may be beside it."""
    s.wait_until(lambda: not s.alive(), STARTUP_TIMEOUT, "the shell to end after the hand-over")
    check(s.app.returncode == 0, f"exit code {s.app.returncode}:\n{s.app_stderr()}")
    runs = s.wait_until(s.installer_runs, 20, "the installer to run")
    check(len(runs) == 1, f"installer runs: {runs}")
    run = runs[0]
    folders = s.temp_entries()
    check(len(folders) == 1 and TEMP_FOLDER.match(folders[0]), f"temporary folder: {folders}")
    folder = s.tmp / folders[0]
    check(stat.S_IMODE(folder.stat().st_mode) == 0o700, f"folder mode {oct(folder.stat().st_mode)}")
    names = sorted(p.name for p in folder.iterdir())
    check(installer in names and set(names) <= {installer, *others}, f"in the folder: {names}")
    mode = (folder / installer).lstat().st_mode
    check(stat.S_ISREG(mode) and stat.S_IMODE(mode) == 0o700, f"installer mode {oct(mode)}")
    check(run["program"] == str(folder / installer), f"program: {run['program']}")
    check(run["args"] == expected_args, f"arguments: {run['args']}")
    # Nothing of the window state was saved on the way out.
    written = [f for f in s.written_files() if "window-state" in f]
    check(written == [], f"window state written: {written}")
    return run


class Install(Case):
    """A signed ZIP with an installer: extracted, started with its arguments after the windows were hidden; exit 0.

    The manifest's answer is held back until "main" has been revealed, so that
    the hand-over finds it shown.
    """

    def run(self):
        with self.session() as s:
            sig = s.signed_zip("installer.zip", installer_entries())
            s.manifest("http://kalvoren.test/desktop/installer.zip", sig)
            s.put("latest.json.hold", "")
            s.start(PROGRAM_ARGS)
            s.wait_main_shown()
            (s.updates_dir / "latest.json.hold").unlink()
            run = check_installed(s, INSTALLER_ARGS + PROGRAM_ARGS)
            check_hidden_before(s, run, required=(MAIN,))




def check_hidden_before(s, run, required=()):
    """Every window of the shell still there at the hand-over was hidden by the shell itself (a withdrawal,
    which a window destroyed along with its process never gets), and the X server showed none of them
    when the installer started (the installer asked it)."""
    started = run["t"]
    timeline = s.timeline()
    withdrawals = timeline.of("withdraw", pid=s.app.pid)
    check(withdrawals, "no window was hidden: the windows were only destroyed with the process "
                       f"(installer started at {started:.4f}):\n{describe_windows(timeline, s.app.pid)}")
    hand_over = min(e["t"] for e in withdrawals)
    shown = set()
    for event in timeline.of("map", pid=s.app.pid):
        window = event["window"]
        destroyed = [e for e in timeline.of("destroy", pid=s.app.pid) if e["window"] == window]
        if event["t"] < hand_over and not (destroyed and destroyed[0]["t"] < hand_over):
            shown.add((window, event["role"]))
    for role in required:
        check(any(r == role for _, r in shown), f'"{role}" was not shown at the hand-over')
    for window, role in shown:
        hidden = [e for e in withdrawals if e["window"] == window]
        check(hidden, f'"{role}" was never hidden by the shell:\n{describe_windows(timeline, s.app.pid)}')
    check(run.get("visible") == [], f"shown when the installer started (at {started:.4f}): {run.get('visible')}\n"
                                    f"{describe_windows(timeline, s.app.pid)}")


def describe_windows(timeline, pid):
    return "\n".join(f"  {e['t']:.4f} {e['event']:<8} {e['window']} {e.get('role', '')}" for e in timeline.events
                     if e.get("pid") == pid and e.get("event") in ("map", "unmap", "withdraw", "destroy"))


# -- TLS ------------------------------------------------------------------------------------


def make_certificates(folder):
    """A certificate authority and a certificate signed by it for HTTPS_HOST and SERVICE_HOST."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Kalvoren Test CA",
            "-keyout", "ca.key", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={HTTPS_HOST}", "-keyout", "server.key",
            "-out", "server.csr")
    (folder / "ext.cnf").write_text(f"subjectAltName=DNS:{HTTPS_HOST},DNS:{SERVICE_HOST}\n"
                                    "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")


class HttpsServer:
    """An https server on loopback, the far end of the stand-in's CONNECT tunnel, for every host name.

    GET /login answers the test's login page (service.TEST_PAGE), POST /report
    takes its report. Any other path is the file of that path below folder,
    with the same side files as the stand-in's update folder: "<file>.hold"
    holds the answer back while it exists, "<file>.redirect" answers 302 with
    its text as the Location; "<file>.announce" answers 200 with its text as
    the Content-Length, sends the file's bytes and then, while
    "<file>.hold-body" exists, nothing more, before it closes the connection.

    Every answer is logged in self.log: {"host", "path", "t", "status"} (t when
    its head was sent); every TLS handshake in self.handshakes: {"t", "sni",
    "error"} (error None when it succeeded).
    """

    def __init__(self, folder, cert_dir):
        self.folder = folder
        self.log = []
        self.handshakes = []
        self.reports = []
        self.stopping = threading.Event()
        outer = self
        local = threading.local()

        def wait_while(path):
            while path.exists():
                if outer.stopping.wait(0.05):
                    return False
            return True

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def record(self, status):
                outer.log.append({"host": self.headers.get("Host", ""), "path": self.path, "t": time.monotonic(),
                                  "status": status})

            def answer(self, status, body=b"", content_type="application/octet-stream", extra=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in extra:
                    self.send_header(name, value)
                self.end_headers()
                self.record(status)
                self.wfile.write(body)
                self.wfile.flush()

            def do_GET(self):
                route = self.path.split("?", 1)[0]
                if route == "/login":
                    self.answer(200, TEST_PAGE.encode(), "text/html; charset=utf-8")
                    return
                parts = [part for part in route.split("/") if part]
                if not parts or any(part.startswith(".") for part in parts):
                    self.answer(404, b"not found\n", "text/plain")
                    return
                path = outer.folder.joinpath(*parts)
                side = lambda suffix: path.with_name(path.name + suffix)  # noqa: E731
                if not wait_while(side(".hold")):
                    self.close_connection = True
                    return
                if side(".redirect").is_file():
                    self.answer(302, extra=(("Location", side(".redirect").read_text().strip()),))
                elif side(".announce").is_file() and path.is_file():
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", side(".announce").read_text().strip())
                    self.end_headers()
                    self.record(200)
                    self.wfile.write(path.read_bytes())
                    self.wfile.flush()
                    wait_while(side(".hold-body"))
                    self.close_connection = True
                elif path.is_file():
                    kind = "application/json" if path.suffix == ".json" else "application/octet-stream"
                    self.answer(200, path.read_bytes(), kind)
                else:
                    self.answer(404, b"not found\n", "text/plain")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                if self.path.split("?", 1)[0] == "/report":
                    outer.reports.append(body.decode("utf-8", "replace"))
                    self.answer(204)
                else:
                    self.answer(404, b"not found\n", "text/plain")

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_dir / "server.pem", cert_dir / "server.key")

        def note_name(ssl_socket, name, ctx):
            local.sni = name

        context.sni_callback = note_name

        class Server(ThreadingHTTPServer):
            daemon_threads = True

            def finish_request(self, request, client_address):
                # The handshake in the connection's own thread: a client that
                # never completes it holds up no other.
                local.sni = None
                request.settimeout(60)
                try:
                    connection = context.wrap_socket(request, server_side=True)
                except (ssl.SSLError, OSError) as error:
                    outer.handshakes.append({"t": time.monotonic(), "sni": local.sni, "error": str(error)})
                    return
                outer.handshakes.append({"t": time.monotonic(), "sni": local.sni, "error": None})
                try:
                    Handler(connection, client_address, self)
                except OSError:
                    pass
                finally:
                    connection.close()

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def requests(self, path=None, host=None):
        return [e for e in list(self.log) if (path is None or e["path"] == path) and (host is None or e["host"] == host)]

    def paths(self):
        return [e["path"] for e in list(self.log)]

    def close(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


@contextlib.contextmanager
def https_server():
    """An HttpsServer with its certificates, in temporary folders removed afterwards: (server, files, certs)."""
    certs = Path(tempfile.mkdtemp(prefix="kalvoren-e2e-tls-"))
    files = Path(tempfile.mkdtemp(prefix="kalvoren-e2e-tls-files-"))
    try:
        make_certificates(certs)
        server = HttpsServer(files, certs)
        try:
            yield server, files, certs
        finally:
            server.close()
    finally:
        shutil.rmtree(certs, ignore_errors=True)
        shutil.rmtree(files, ignore_errors=True)


class Tls(Case):
    """The installer from an https server whose certificate authority is made here: trusted or not."""

    def __init__(self, args, name, trusted):
        super().__init__(args, name)
        self.trusted = trusted

    def run(self):
        with https_server() as (https, files, certs):
            with self.session(tunnel_port=https.port) as s:
                sig = s.signed_zip("installer.zip", installer_entries(), folder=files)
                s.manifest(f"https://{HTTPS_HOST}/installer.zip", sig)
                if self.trusted:
                    s.extra_env = {"SSL_CERT_FILE": str(certs / "ca.pem")}
                s.start()
                s.wait_until(lambda: [r for r in s.requests() if r["method"] == "CONNECT"], STARTUP_TIMEOUT,
                             "the tunnel to the https server")
                connect = [r for r in s.requests() if r["method"] == "CONNECT"][0]
                check(connect["path"] == f"{HTTPS_HOST}:443", f"tunnel to {connect['path']}")
                if self.trusted:
                    run = check_installed(s, INSTALLER_ARGS)
                    check_hidden_before(s, run)
                    check(https.paths() == ["/installer.zip"], f"https requests: {https.paths()}")
                else:
                    s.stays_running()
                    check(https.paths() == [], f"https requests: {https.paths()}")
                    check(s.temp_entries() == [], f"temporary folder: {s.temp_entries()}")
                    check(s.installer_runs() == [], "the installer ran")


class BadInput(Case):
    """Hostile answers, one start each: the shell keeps running and writes nothing outside a new temporary folder."""

    def run(self):
        with self.session() as s:
            def attempt(what, prepare, wait_name, count=1, temp_folders=0):
                s.clear_updates()
                prepare()
                before = len(s.desktop_requests(wait_name))
                s.start()
                s.wait_for_request(wait_name, count=before + count)
                s.stays_running()
                folders = [e for e in s.temp_entries() if TEMP_FOLDER.match(e)]
                check(len(s.temp_entries()) == len(folders), f"{what}: stray files {s.temp_entries()}")
                check(len(folders) <= temp_folders, f"{what}: temporary folders {folders}")
                check(s.installer_runs() == [], f"{what}: the installer ran")
                s.stop()

            shapes = [b"", b"null", b"[]", b'"0.2.0"', b"{", b"\xff\xfe\x00", b'{"version": {"a": 1}}',
                      b'{"version": "0.2.0", "platforms": []}', b"[" * 100000 + b"]" * 100000,
                      b'{"version": "0.2.0", "platforms": {"%s": {"url": 5}}}' % PLATFORM_KEY.encode(),
                      b'{"version": "0.2.0", "url": "http://kalvoren.test/desktop/x"}']
            for i, shape in enumerate(shapes):
                attempt(f"manifest {i}", lambda shape=shape: s.put("latest.json", shape), "latest.json")
            attempt("endless manifest", lambda: (s.put("latest.json", b""), s.put("latest.json.endless", b"")),
                    "latest.json")
            attempt("redirect loop", lambda: s.put("latest.json.redirect", "/desktop/latest.json"), "latest.json",
                    count=1 + MAX_REDIRECTS)
            attempt("download redirect loop", lambda: (
                s.manifest("http://kalvoren.test/desktop/x.zip", "c2ln"),
                s.put("x.zip.redirect", "/desktop/x.zip")), "x.zip", count=1 + MAX_REDIRECTS)

            escape = s.dir / "escaped.exe"
            def traversal():
                sig = s.signed_zip("t.zip", [("../../escaped.exe", b"x", stat.S_IFREG | 0o755),
                                             ("/tmp/abs-escaped.exe", b"x", stat.S_IFREG | 0o755)])
                s.manifest("http://kalvoren.test/desktop/t.zip", sig)
            attempt("traversal", traversal, "t.zip", temp_folders=1)
            check(not escape.exists() and not Path("/tmp/abs-escaped.exe").exists(), "an entry escaped the folder")

            def many():
                entries = [(f"f{i}.txt", b"x", stat.S_IFREG | 0o644) for i in range(5000)]
                sig = s.signed_zip("many.zip", entries)
                s.manifest("http://kalvoren.test/desktop/many.zip", sig)
            attempt("thousands of entries", many, "many.zip", temp_folders=2)


# -- the secure build ---------------------------------------------------------------------------
#
# The product's transport rules: the endpoint https://kalvoren.test/desktop/latest.json,
# answered by HttpsServer below /desktop/ through the stand-in's tunnel; the
# stand-in itself answers the plain http://kalvoren.test/desktop/<name>.

SECURE_BASE = f"https://{SERVICE_HOST}/desktop/"
PLAIN_BASE = f"http://{SERVICE_HOST}/desktop/"
MANIFEST_PATH = "/desktop/latest.json"
# Keys of a manifest that offers the payload to this platform and (for the
# code before the change, which looked up the Windows keys) to Windows too.
ALL_KEYS = (PLATFORM_KEY, *WINDOWS_KEYS)


def windows_style_zip_entries():
    """An archive that any updater would install: the script as an executable ".exe" entry."""
    return [("Kalvoren-setup.exe", INSTALLER_SCRIPT.encode(), stat.S_IFREG | 0o755)]


def recorder_script(log):
    """A "#!" script that appends its path and arguments to log."""
    return (f"#!{sys.executable}\n"
            "import json, sys, time\n"
            f"open({str(log)!r}, 'a').write(json.dumps({{'program': sys.argv[0], 'args': sys.argv[1:], "
            "'t': time.monotonic()}) + '\\n')\n")


class SecureCase(Case):
    """A case of the secure build: a session whose https host is HttpsServer, trusted by the updater."""

    @contextlib.contextmanager
    def secure_session(self):
        with https_server() as (https, files, certs):
            desktop = files / "desktop"
            desktop.mkdir()
            with self.session(tunnel_port=https.port, shell=self.args.secure_shell) as s:
                s.extra_env = {"SSL_CERT_FILE": str(certs / "ca.pem")}
                s.https = https
                s.https_dir = desktop
                yield s

    # -- files of the https server ------------------------------------------------------

    @staticmethod
    def signed(s, name, data):
        """data (bytes, or a list of ZIP entries) as /desktop/<name> of the https server; returns its signature."""
        if isinstance(data, list):
            return s.signed_zip(name, data, folder=s.https_dir)
        return s.signed_file(s.https_dir / name, data)

    @staticmethod
    def https_manifest(s, url, signature, keys=(PLATFORM_KEY,)):
        (s.https_dir / "latest.json").write_text(manifest_text(url, signature, keys=keys))

    # -- the run ----------------------------------------------------------------------------

    @staticmethod
    def start_after_main(s, args=(), cwd=None, before_release=None):
        """Starts the shell with the https manifest held back until "main" is shown, then lets it go and waits
        until it has been answered. The update is thus handled while "main" is on screen."""
        hold = s.https_dir / "latest.json.hold"
        hold.write_text("")
        before = len(s.https.requests(MANIFEST_PATH))
        s.start(args, cwd=cwd)
        s.wait_main_shown()
        if before_release:
            before_release()
        hold.unlink()

        def answered():
            if len(s.https.requests(MANIFEST_PATH)) > before:
                return True
            check(s.alive(), f"the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
            return False
        s.wait_until(answered, STARTUP_TIMEOUT, f"the https request for {MANIFEST_PATH}")
        manifest = s.https.requests(MANIFEST_PATH)[-1]
        check(manifest["host"] == SERVICE_HOST, f"manifest asked of host {manifest['host']!r}")
        tunnels = [r["path"] for r in s.requests() if r["method"] == "CONNECT"]
        check(f"{SERVICE_HOST}:443" in tunnels, f"tunnels: {tunnels}")

    @staticmethod
    def wait_https_request(s, path, count=1):
        def found():
            if len(s.https.requests(path)) >= count:
                return True
            check(s.alive(), f"the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
            return False
        s.wait_until(found, STARTUP_TIMEOUT, f"{count} https request(s) for {path}")

    @staticmethod
    def check_main_still_shown(s):
        """ "main" was mapped and never hidden since."""
        timeline = s.timeline()
        maps = timeline.of("map", MAIN, s.app.pid)
        check(maps, '"main" was never shown')
        window = maps[0]["window"]
        hidden = [e for e in timeline.events if e.get("window") == window and e["t"] > maps[0]["t"]
                  and e.get("event") in ("withdraw", "unmap", "destroy")]
        check(not hidden, f'"main" was hidden after it was shown: {hidden}')

    def check_went_on(self, s):
        """The update came to nothing: the shell runs on with "main" shown, nothing was started or written."""
        s.stays_running()
        self.check_main_still_shown(s)
        check(s.installer_runs() == [], f"the installer ran: {s.installer_runs()}")
        check(s.temp_entries() == [], f"temporary folder: {s.temp_entries()}")


class SecureInstall(SecureCase):
    """A "linux-<arch>" "#!" installer, manifest and download over https: written as Kalvoren-0.2.0-installer
    (0700, in a new 0700 folder), started with "/P" "/R" "/UPDATE" "/ARGS" and the program's arguments as they
    are, after the windows were hidden; exit 0 and no window state written."""

    def run(self):
        with self.secure_session() as s:
            sig = self.signed(s, "installer", INSTALLER_SCRIPT.encode())
            self.https_manifest(s, SECURE_BASE + "installer", sig)
            self.start_after_main(s, PROGRAM_ARGS)
            run = check_installed(s, INSTALLER_ARGS + PROGRAM_ARGS, installer=INSTALLER_FILE, others=())
            check_hidden_before(s, run, required=(MAIN,))
            downloads = s.https.requests("/desktop/installer")
            check(len(downloads) == 1 and downloads[0]["host"] == SERVICE_HOST, f"downloads: {downloads}")
            check(s.desktop_requests() == [], f"plain requests: {[r['path'] for r in s.desktop_requests()]}")


class SecureInstallElf(SecureCase):
    """The same with an ELF installer (--elf-installer): written as Kalvoren-0.2.0-installer and started."""

    def run(self):
        with self.secure_session() as s:
            sig = self.signed(s, "installer", Path(self.args.elf_installer).read_bytes())
            self.https_manifest(s, SECURE_BASE + "installer", sig)
            self.start_after_main(s, PROGRAM_ARGS)
            run = check_installed(s, INSTALLER_ARGS + PROGRAM_ARGS, installer=INSTALLER_FILE, others=())
            check(run.get("elf"), f"not the ELF installer: {run}")
            check_hidden_before(s, run, required=(MAIN,))


class ZipInstallerOrder(SecureCase):
    """An archive of a text file, an ELF installer, a "#!" installer and an NSIS one, the ELF first in archive
    order but last by name: the ELF entry is the installer, made 0700 (its entry says 0644) and started."""

    ELF_NAME = "zz-installer"

    def run(self):
        with self.secure_session() as s:
            sig = self.signed(s, "installer.zip", [
                ("readme.txt", b"#not a script\n", stat.S_IFREG | 0o644),
                (self.ELF_NAME, Path(self.args.elf_installer).read_bytes(), stat.S_IFREG | 0o644),
                ("aa-installer", INSTALLER_SCRIPT.encode(), stat.S_IFREG | 0o755),
                ("setup.exe", NSIS_PAYLOAD, stat.S_IFREG | 0o755),
            ])
            self.https_manifest(s, SECURE_BASE + "installer.zip", sig)
            self.start_after_main(s, PROGRAM_ARGS)
            run = check_installed(s, INSTALLER_ARGS + PROGRAM_ARGS, installer=self.ELF_NAME,
                                  others=("readme.txt", "aa-installer", "setup.exe"))
            check(run.get("elf"), f"not the ELF installer: {run}")
            check_hidden_before(s, run, required=(MAIN,))


class WindowsOnlyManifest(SecureCase):
    """A manifest with "windows-x86_64-nsis" and "windows-x86_64" entries only (of an archive that would
    install): nothing is offered here, nothing is downloaded."""

    def run(self):
        with self.secure_session() as s:
            sig = self.signed(s, "installer.zip", windows_style_zip_entries())
            self.https_manifest(s, SECURE_BASE + "installer.zip", sig, keys=WINDOWS_KEYS)
            self.start_after_main(s)
            self.check_went_on(s)
            check(s.https.requests("/desktop/installer.zip") == [], "the Windows entry was downloaded")


class RefusedPayload(SecureCase):
    """A signed payload of a kind this platform refuses: downloaded, then refused before any window is hidden
    or anything written; the shell runs on with "main" shown."""

    def __init__(self, args, name, file_name, data):
        super().__init__(args, name)
        self.file_name = file_name
        self.data = data

    def run(self):
        with self.secure_session() as s:
            sig = self.signed(s, self.file_name, self.data)
            self.https_manifest(s, SECURE_BASE + self.file_name, sig, keys=ALL_KEYS)
            self.start_after_main(s)
            self.wait_https_request(s, "/desktop/" + self.file_name)
            self.check_went_on(s)


class ManifestRedirectToHttp(SecureCase):
    """The https manifest answers 302 to http://kalvoren.test/desktop/latest.json, where a valid manifest is
    served: the redirect is not followed, nothing is downloaded."""

    def run(self):
        with self.secure_session() as s:
            sig = self.signed(s, "installer.zip", windows_style_zip_entries())
            (s.https_dir / "latest.json.redirect").write_text(PLAIN_BASE + "latest.json")
            s.put("latest.json", manifest_text(SECURE_BASE + "installer.zip", sig, keys=ALL_KEYS))
            self.start_after_main(s)
            check(s.https.requests(MANIFEST_PATH)[-1]["status"] == 302, "the manifest was not redirected")
            self.check_went_on(s)
            check(s.desktop_requests() == [], f"plain requests: {[r['path'] for r in s.desktop_requests()]}")
            check(s.https.requests("/desktop/installer.zip") == [], "the installer was downloaded")


class DownloadUrlHttp(SecureCase):
    """An https manifest whose download URL is http: no request for it is made."""

    def run(self):
        with self.secure_session() as s:
            sig = s.signed_zip("installer.zip", windows_style_zip_entries())
            self.https_manifest(s, PLAIN_BASE + "installer.zip", sig, keys=ALL_KEYS)
            self.start_after_main(s)
            self.check_went_on(s)
            check(s.desktop_requests() == [], f"plain requests: {[r['path'] for r in s.desktop_requests()]}")


class DownloadRedirectToHttp(SecureCase):
    """An https download answered with 302 to http: the redirect is not followed."""

    def run(self):
        with self.secure_session() as s:
            sig = s.signed_zip("installer.zip", windows_style_zip_entries())
            (s.https_dir / "installer.zip.redirect").write_text(PLAIN_BASE + "installer.zip")
            self.https_manifest(s, SECURE_BASE + "installer.zip", sig, keys=ALL_KEYS)
            self.start_after_main(s)
            self.wait_https_request(s, "/desktop/installer.zip")
            self.check_went_on(s)
            check(s.desktop_requests() == [], f"plain requests: {[r['path'] for r in s.desktop_requests()]}")


class MsiexecInWorkingFolder(SecureCase):
    """An MSI payload, the shell started in a folder that holds an executable "msiexec.exe" (and the names
    a relative SYSTEMROOT would make of it): with SYSTEMROOT unset, then SYSTEMROOT=relative, nothing of
    it is ever started and the update comes to nothing."""

    def run(self):
        with self.secure_session() as s:
            work = s.dir / "work"
            (work / "relative" / "System32").mkdir(parents=True)
            ran = s.msiexec_log = s.dir / "msiexec.jsonl"
            for name in ("msiexec.exe", "relative\\System32\\msiexec.exe", "relative/System32/msiexec.exe"):
                path = work / name
                path.write_text(recorder_script(ran))
                path.chmod(0o755)
            sig = self.signed(s, "installer.msi", MSI_PAYLOAD)
            self.https_manifest(s, SECURE_BASE + "installer.msi", sig, keys=ALL_KEYS)
            for attempt, systemroot in enumerate((None, "relative")):
                if systemroot is None:
                    s.unset_env = ("SYSTEMROOT",)
                    s.extra_env.pop("SYSTEMROOT", None)
                else:
                    s.unset_env = ()
                    s.extra_env["SYSTEMROOT"] = systemroot
                self.start_after_main(s, cwd=str(work))
                self.wait_https_request(s, "/desktop/installer.msi", count=attempt + 1)
                time.sleep(QUIET_PERIOD)
                runs = read_lines(ran)
                check(runs == [], f"SYSTEMROOT={systemroot}: msiexec was started: {runs}")
                self.check_went_on(s)
                s.stop()


class LaunchFails(SecureCase):
    """A "#!" installer whose interpreter does not exist: its launch fails, the hidden windows are shown
    again and the shell runs on."""

    def run(self):
        with self.secure_session() as s:
            sig = self.signed(s, "installer", b"#!/nonexistent/kalvoren-test-interpreter\n")
            self.https_manifest(s, SECURE_BASE + "installer", sig)
            self.start_after_main(s)
            self.wait_https_request(s, "/desktop/installer")

            def hidden():
                check(s.alive(), f"the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
                return s.timeline().of("withdraw", MAIN, s.app.pid)
            withdrawn = s.wait_until(hidden, 20, '"main" hidden for the hand-over')[0]

            def shown_again():
                check(s.alive(), f"the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
                return [e for e in s.timeline().of("map", MAIN, s.app.pid)
                        if e["t"] > withdrawn["t"] and e["window"] == withdrawn["window"]]
            s.wait_until(shown_again, 20, '"main" shown again after the failed launch')
            s.stays_running()
            tl = s.timeline()
            last = [e for e in tl.events if e.get("window") == withdrawn["window"]
                    and e.get("event") in ("map", "withdraw", "unmap", "destroy")][-1]
            check(last["event"] == "map", f'"main" is not shown at the end: {last}')
            check(s.installer_runs() == [], "the installer ran")
            entries = s.temp_entries()
            check(len(entries) <= 1 and all(TEMP_FOLDER.match(e) for e in entries), f"temporary folder: {entries}")


def anonymous_mappings(pid):
    """Start to size of the process's anonymous mappings (the heap's included)."""
    found = {}
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split()
            if len(fields) == 5 or (len(fields) >= 6 and fields[5] == "[heap]"):
                start, end = (int(x, 16) for x in fields[0].split("-"))
                found[start] = end - start
    return found


def largest_growth(before, after):
    """The largest growth of one mapping (a new one counts whole) from before to after."""
    return max([0] + [size - before.get(start, 0) for start, size in after.items()])


class AnnouncedLength(SecureCase):
    """A download that announces nearly 1 GiB (Content-Length) and sends 64 KiB: while the rest does not come,
    the shell has no new mapping anywhere near the announced size; when the connection ends short, nothing
    is installed."""

    ANNOUNCED = (1 << 30) - 1
    LIMIT = 128 << 20

    def run(self):
        with self.secure_session() as s:
            data = INSTALLER_SCRIPT.encode() + b"#" * (64 * 1024)
            sig = self.signed(s, "installer", data)
            (s.https_dir / "installer.announce").write_text(str(self.ANNOUNCED))
            (s.https_dir / "installer.hold-body").write_text("")
            self.https_manifest(s, SECURE_BASE + "installer", sig, keys=ALL_KEYS)
            before = {}
            self.start_after_main(s, before_release=lambda: before.update(maps=anonymous_mappings(s.app.pid)))
            self.wait_https_request(s, "/desktop/installer")
            deadline = time.monotonic() + 3
            largest = 0
            while time.monotonic() < deadline:
                check(s.alive(), f"the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
                largest = max(largest, largest_growth(before["maps"], anonymous_mappings(s.app.pid)))
                time.sleep(0.1)
            check(largest < self.LIMIT,
                  f"a mapping grew by {largest} bytes while 64 KiB of {self.ANNOUNCED} announced bytes had arrived")
            (s.https_dir / "installer.hold-body").unlink()
            self.check_went_on(s)


def read_lines(path):
    if not path.exists():
        return []
    return [json.loads(line) for line in path.read_text().splitlines() if line]


CASES = {
    "no_update": NoUpdate,
    "download_fails": DownloadFails,
    "tampered_installer": TamperedInstaller,
    "install": Install,
    "tls_trusted": lambda args, name: Tls(args, name, trusted=True),
    "tls_untrusted": lambda args, name: Tls(args, name, trusted=False),
    "bad_input": BadInput,
    # The secure build (--secure-shell).
    "secure_install": SecureInstall,
    "secure_install_elf": SecureInstallElf,
    "zip_installer_order": ZipInstallerOrder,
    "windows_only_manifest": WindowsOnlyManifest,
    "nsis_payload": lambda args, name: RefusedPayload(args, name, "installer.exe", NSIS_PAYLOAD),
    "msi_payload": lambda args, name: RefusedPayload(args, name, "installer.msi", MSI_PAYLOAD),
    "zip_of_exe_only": lambda args, name: RefusedPayload(
        args, name, "installer.zip", [("Kalvoren-setup.exe", NSIS_PAYLOAD, stat.S_IFREG | 0o755)]),
    # The first entry that is an installer of any kind is NSIS: refused, though an executable script follows.
    "zip_nsis_before_script": lambda args, name: RefusedPayload(args, name, "installer.zip", [
        ("readme.txt", b"notes\n", stat.S_IFREG | 0o644),
        ("setup.exe", NSIS_PAYLOAD, stat.S_IFREG | 0o755),
        (INSTALLER_NAME, INSTALLER_SCRIPT.encode(), stat.S_IFREG | 0o755)]),
    "manifest_redirect_to_http": ManifestRedirectToHttp,
    "download_url_http": DownloadUrlHttp,
    "download_redirect_to_http": DownloadRedirectToHttp,
    "msiexec_in_working_folder": MsiexecInWorkingFolder,
    "launch_fails": LaunchFails,
    "announced_length": AnnouncedLength,
}

if __name__ == "__main__":
    sys.exit(run_cases(CASES, __doc__, extra_options=("--secret-key", "--secure-shell", "--elf-installer")))
