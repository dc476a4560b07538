#!/usr/bin/env python3
"""End-to-end tests of the self-update: manifest check, signed download, verification and hand-over.

  test_updater.py --shell BIN --observer BIN --secret-key FILE CASE [--keep]

The shell under test trusts the minisign key whose secret half is --secret-key.
The stand-in service answers /desktop/<name> from a folder of update files
(service.py --updates); an https update server with a certificate authority
made for the test runs in this process and is reached through the service's
CONNECT tunnel. The test installer is an executable script inside a signed ZIP
archive: it records its arguments and the time it started, and exits.
"""

import json
import os
import re
import ssl
import stat
import subprocess
import sys
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.dont_write_bytecode = True
from harness import Session, end_processes, descendants, run_cases  # noqa: E402

SPLASH, MAIN = "splash", "main"
STARTUP_TIMEOUT = 60
# After the last expected request, how long the shell must keep running with
# nothing more asked for.
QUIET_PERIOD = 3.0
USER_AGENT = "velmo-plugin-updater/2.10.1"
NEW_VERSION = "0.2.0"
INSTALLER_NAME = "Kalvoren-setup.exe"
TEMP_FOLDER = re.compile(r"^Kalvoren-0\.2\.0-updater-[A-Za-z0-9]{6}$")
HTTPS_HOST = "updates.kalvoren.test"
MAX_REDIRECTS = 10

INSTALLER_SCRIPT = """#!/usr/bin/env python3
import json, os, sys, time
started = time.monotonic()
with open(os.environ["KALVOREN_TEST_INSTALLER_LOG"], "a") as log:
    log.write(json.dumps({"program": sys.argv[0], "args": sys.argv[1:], "t": started}) + "\\n")
"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class UpdateSession(Session):
    """A Session whose service answers update files from self.updates."""

    def __init__(self, name, args, tunnel_port=None):
        self.updates_dir = None
        extra = ["--tunnel-port", str(tunnel_port)] if tunnel_port else []
        super().__init__(name, args.observer, keep=args.keep, service_args=extra)
        self.updates_dir = self.dir / "updates"
        self.updates_dir.mkdir()
        self.service_args += ["--updates", str(self.updates_dir)]
        self.secret_key = args.secret_key
        self.shell = args.shell
        self.tmp = self.dir / "tmp"
        self.tmp.mkdir()
        self.installer_log = self.dir / "installer.jsonl"

    def app_env(self):
        env = super().app_env()
        env["TMPDIR"] = str(self.tmp)
        env["KALVOREN_TEST_INSTALLER_LOG"] = str(self.installer_log)
        env.update(getattr(self, "extra_env", {}))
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

    def manifest(self, url, signature, version=NEW_VERSION):
        self.put("latest.json", json.dumps({
            "version": "v" + version, "notes": "test", "pub_date": "2026-12-01T10:00:00Z",
            "platforms": {"windows-x86_64": {"url": url, "signature": signature}},
        }))

    def signed_zip(self, name, entries):
        """A ZIP archive of (name, bytes, mode) entries in the update folder; returns its signature."""
        path = self.updates_dir / name
        with zipfile.ZipFile(path, "w") as z:
            for entry_name, data, mode in entries:
                info = zipfile.ZipInfo(entry_name)
                info.external_attr = mode << 16
                info.create_system = 3  # unix, so the mode counts
                z.writestr(info, data)
        return self.sign(path)

    # -- the shell -------------------------------------------------------------------

    def start(self, args=()):
        self.launch(self.shell, args)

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


def installer_entries():
    return [
        ("readme.txt", b"notes\n", stat.S_IFREG | 0o644),
        (INSTALLER_NAME, INSTALLER_SCRIPT.encode(), stat.S_IFREG | 0o755),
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


def check_installed(s, expected_args):
    """The shell ended with 0 after starting the extracted installer with the arguments."""
    s.wait_until(lambda: not s.alive(), STARTUP_TIMEOUT, "the shell to end after the hand-over")
    check(s.app.returncode == 0, f"exit code {s.app.returncode}:\n{s.app_stderr()}")
    runs = s.wait_until(s.installer_runs, 20, "the installer to run")
    check(len(runs) == 1, f"installer runs: {runs}")
    run = runs[0]
    folders = s.temp_entries()
    check(len(folders) == 1 and TEMP_FOLDER.match(folders[0]), f"temporary folder: {folders}")
    folder = s.tmp / folders[0]
    check(stat.S_IMODE(folder.stat().st_mode) == 0o700, f"folder mode {oct(folder.stat().st_mode)}")
    check(sorted(p.name for p in folder.iterdir()) == [INSTALLER_NAME, "readme.txt"],
          f"extracted: {sorted(p.name for p in folder.iterdir())}")
    check(run["program"] == str(folder / INSTALLER_NAME), f"program: {run['program']}")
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
            s.start(["--profile=a b", "a/b", "plain", ""])
            s.wait_until(lambda: s.timeline().of("map", MAIN, s.app.pid), STARTUP_TIMEOUT, '"main" shown')
            (s.updates_dir / "latest.json.hold").unlink()
            run = check_installed(s, ["/P", "/R", "/UPDATE", "/ARGS", '"--profile=a b"', '"a/b"', "plain", '""'])
            check_hidden_before(s, run["t"], required=(MAIN,))


def check_hidden_before(s, started, required=()):
    """Every window of the shell still there at the hand-over was hidden by the shell itself (a withdrawal,
    which a window destroyed along with its process never gets) before the installer started."""
    timeline = s.timeline()
    withdrawals = timeline.of("withdraw", pid=s.app.pid)
    check(withdrawals, "no window was hidden")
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
        check(hidden and hidden[0]["t"] < started, f'"{role}" was not hidden before the installer started')


# -- TLS ------------------------------------------------------------------------------------


def make_certificates(folder):
    """A certificate authority and a certificate for HTTPS_HOST signed by it."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Kalvoren Test CA",
            "-keyout", "ca.key", "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={HTTPS_HOST}", "-keyout", "server.key",
            "-out", "server.csr")
    (folder / "ext.cnf").write_text(f"subjectAltName=DNS:{HTTPS_HOST}\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")


class HttpsUpdates:
    """An https server on loopback serving the files of a folder."""

    def __init__(self, folder, cert_dir):
        self.requests = []
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                path = folder / self.path.lstrip("/")
                body = path.read_bytes() if path.is_file() else b""
                self.send_response(200 if body else 404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert_dir / "server.pem", cert_dir / "server.key")
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.1}, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Tls(Case):
    """The installer from an https server whose certificate authority is made here: trusted or not."""

    def __init__(self, args, name, trusted):
        super().__init__(args, name)
        self.trusted = trusted

    def run(self):
        import tempfile

        certs = Path(tempfile.mkdtemp(prefix="kalvoren-e2e-tls-"))
        files = Path(tempfile.mkdtemp(prefix="kalvoren-e2e-tls-files-"))
        try:
            make_certificates(certs)
            https = HttpsUpdates(files, certs)
            try:
                with self.session(tunnel_port=https.port) as s:
                    sig = s.signed_zip("installer.zip", installer_entries())
                    (files / "installer.zip").write_bytes((s.updates_dir / "installer.zip").read_bytes())
                    s.manifest(f"https://{HTTPS_HOST}/installer.zip", sig)
                    if self.trusted:
                        s.extra_env = {"SSL_CERT_FILE": str(certs / "ca.pem")}
                    s.start()
                    s.wait_until(lambda: [r for r in s.requests() if r["method"] == "CONNECT"], STARTUP_TIMEOUT,
                                 "the tunnel to the https server")
                    connect = [r for r in s.requests() if r["method"] == "CONNECT"][0]
                    check(connect["path"] == f"{HTTPS_HOST}:443", f"tunnel to {connect['path']}")
                    if self.trusted:
                        run = check_installed(s, ["/P", "/R", "/UPDATE", "/ARGS"])
                        check_hidden_before(s, run["t"])
                        check(https.requests == ["/installer.zip"], f"https requests: {https.requests}")
                    else:
                        s.stays_running()
                        check(https.requests == [], f"https requests: {https.requests}")
                        check(s.temp_entries() == [], f"temporary folder: {s.temp_entries()}")
                        check(s.installer_runs() == [], "the installer ran")
            finally:
                https.close()
        finally:
            import shutil

            shutil.rmtree(certs, ignore_errors=True)
            shutil.rmtree(files, ignore_errors=True)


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
                      b'{"version": "0.2.0", "platforms": {"windows-x86_64": {"url": 5}}}',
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


CASES = {
    "no_update": NoUpdate,
    "download_fails": DownloadFails,
    "tampered_installer": TamperedInstaller,
    "install": Install,
    "tls_trusted": lambda args, name: Tls(args, name, trusted=True),
    "tls_untrusted": lambda args, name: Tls(args, name, trusted=False),
    "bad_input": BadInput,
}

if __name__ == "__main__":
    sys.exit(run_cases(CASES, __doc__, extra_options=("--secret-key",)))
