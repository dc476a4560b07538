#!/usr/bin/env python3
"""Runs the test build of the shell against the bundled demo service (scripts/demo calls this).

Without $DISPLAY: everything runs in a private Xvfb + openbox desktop; the
script takes screenshots of the splash once its page is on screen and of the
main window after the reveal, prints their paths and ends.

With $DISPLAY: the shell opens on that display and the script waits until its
windows are closed.

The demo service answers http://kalvoren.test/login after a short delay
(--login-delay) so that the splash stays up long enough to be seen.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True

from harness import HERE, Session, descendants, end_processes  # noqa: E402

LOGIN_DELAY = 1.5
SPLASH_PAINT_TIMEOUT = 60  # a busy machine loads the engine slowly
SPLASH_SETTLE = 0.3  # after its first paint: the rest of the page (its mark pulses)
MAIN_SETTLE = 1.5  # the demo page paints after the reveal


def headless(args, out):
    # The observer reports when the splash's page (its light logo on the dark
    # window) is first on screen: the window is mapped well before that.
    with Session("demo", args.observer, scenario="demo", delay=args.login_delay,
                 observer_args=["--paint", "splash"]) as s:
        s.launch(args.shell)
        start = s.app_started

        def window(event, role, timeout=60):
            def found():
                if s.app.poll() is not None:
                    raise SystemExit(f"demo: the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
                return s.timeline().first(event, role, pid=s.app.pid)

            return s.wait_until(found, timeout, f"{role} {event}")

        splash = window("map", "splash")
        painted = window("paint", "splash", timeout=SPLASH_PAINT_TIMEOUT)
        s.sleep_until(painted["t"] + SPLASH_SETTLE)
        if s.timeline().first("map", "main", pid=s.app.pid):
            print("demo: main was revealed before the splash could be photographed", file=sys.stderr)
        splash_png = out / "demo-splash.png"
        s.screenshot().save_png(splash_png)
        main = window("map", "main", timeout=60)
        window("destroy", "splash", timeout=30)
        s.wait_until(s.reports, 30, "the demo page reported its load")
        s.sleep_until(time.monotonic() + MAIN_SETTLE)
        main_png = out / "demo-main.png"
        s.screenshot().save_png(main_png)
        print(f"splash mapped {splash['t'] - start:.2f} s after start, its page on screen "
              f"{painted['t'] - start:.2f} s; main revealed {main['t'] - start:.2f} s")
        print(splash_png)
        print(main_png)


def interactive(args):
    home = Path(tempfile.mkdtemp(prefix="kalvoren-demo-"))
    service = subprocess.Popen(
        [sys.executable, str(HERE / "service.py"), "--scenario", "demo", "--delay", str(args.login_delay),
         "--log", str(home / "service.jsonl")],
        stdout=subprocess.PIPE,
        start_new_session=True,
    )
    try:
        port = int(service.stdout.readline().split()[1])
        proxy = f"http://127.0.0.1:{port}"
        env = dict(os.environ)
        # The demo's web view data stay out of the user's own folders.
        env.update({
            "XDG_DATA_HOME": str(home / "data"), "XDG_CONFIG_HOME": str(home / "config"),
            "XDG_CACHE_HOME": str(home / "cache"), "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "http_proxy": proxy, "https_proxy": proxy, "HTTP_PROXY": proxy, "HTTPS_PROXY": proxy,
        })
        print(f"demo: service on {proxy} (as http://kalvoren.test); close the window to end", flush=True)
        return subprocess.call([str(args.shell)], env=env)
    finally:
        end_processes([service.pid] + descendants(service.pid))
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True, help="the kalvoren-e2e binary")
    parser.add_argument("--observer", required=True, help="the x11_observer binary")
    parser.add_argument("--out", default="out", help="folder for the screenshots")
    parser.add_argument("--login-delay", type=float, default=LOGIN_DELAY)
    args = parser.parse_args()
    if os.environ.get("DISPLAY"):
        return interactive(args)
    out = Path(args.out).resolve()
    out.mkdir(parents=True, exist_ok=True)
    headless(args, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
