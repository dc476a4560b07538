#!/usr/bin/env python3
"""Download and verification of a large installer from loopback, side by side with `minisign -V`.

Makes a file of --size MB of random bytes, a minisign key and a signature of
the file (minisign's default, prehashed), serves the file from a loopback HTTP
server and runs, alternating, --runs times each:

  shell     update_download_bench: the updater's download into memory, then
            its verification (wall time of each, peak RSS of the process)
  minisign  `minisign -V` on the same file from disk (wall time; peak RSS of
            the child from wait4)

Prints the medians (and ranges) in MB/s (1 MB = 10^6 bytes), the ratio of the
updater's verification to minisign's, and the peak memory against the file's
size.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import json
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path


class QuietHandler(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def run_measured(argv):
    """(wall seconds, peak RSS KiB, stdout) of a child process."""
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
    out = proc.stdout.read()
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {err.decode(errors='replace')}")
    return wall, usage.ru_maxrss, out.decode()


def summary(values):
    m = statistics.median(values)
    return f"{m:8.1f}  [{min(values):.1f} .. {max(values):.1f}]"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bench", required=True, help="update_download_bench executable")
    parser.add_argument("--size", type=int, default=200, help="installer size in MB")
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="kalvoren-update-bench-"))
    try:
        size = args.size * 1000 * 1000
        installer = work / "installer.exe"
        with open(installer, "wb") as f:
            left = size
            while left:
                chunk = os.urandom(min(left, 1 << 24))
                f.write(chunk)
                left -= len(chunk)
        subprocess.run(["minisign", "-G", "-W", "-p", work / "key.pub", "-s", work / "key.sec"], check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
        subprocess.run(["minisign", "-S", "-s", work / "key.sec", "-m", installer, "-x", work / "installer.sig"],
                       check=True, stdin=subprocess.DEVNULL, capture_output=True)

        server = ThreadingHTTPServer(("127.0.0.1", 0), partial(QuietHandler, directory=str(work)))
        threading.Thread(target=server.serve_forever, daemon=True).start()
        url = f"http://127.0.0.1:{server.server_address[1]}/installer.exe"

        mb = size / 1e6
        rows = {"download": [], "verify": [], "download+verify": [], "minisign -V": []}
        peaks, minisign_peaks = [], []
        for _ in range(args.runs):
            _, _, out = run_measured([args.bench, url, work / "installer.sig", work / "key.pub"])
            r = json.loads(out)
            if r["bytes"] != size:
                sys.exit(f"downloaded {r['bytes']} bytes of {size}")
            rows["download"].append(mb / r["download_s"])
            rows["verify"].append(mb / r["verify_s"])
            rows["download+verify"].append(mb / (r["download_s"] + r["verify_s"]))
            peaks.append(r["peak_rss_kib"] * 1024 / size)
            wall, peak, _ = run_measured(["minisign", "-V", "-p", work / "key.pub", "-m", installer,
                                          "-x", work / "installer.sig"])
            rows["minisign -V"].append(mb / wall)
            minisign_peaks.append(peak * 1024 / size)
        server.shutdown()

        print(f"installer: {args.size} MB of random bytes, prehashed minisign signature, {args.runs} runs each")
        print(f"{'MB/s':<18}  median    [range]")
        for name, values in rows.items():
            print(f"{name:<18}{summary(values)}")
        ratio = statistics.median(rows["verify"]) / statistics.median(rows["minisign -V"])
        print(f"verify / minisign -V (median MB/s): {ratio:.2f}")
        print(f"peak RSS / installer size: updater {statistics.median(peaks):.2f} "
              f"[{min(peaks):.2f} .. {max(peaks):.2f}], minisign -V {statistics.median(minisign_peaks):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
