#!/usr/bin/env python3
"""kalvoren-tool semver, verify, classify and installer-args, as scripts use them.

verify is checked against signatures made at test time by the minisign tool
itself, in both of its forms.
"""

import base64
import json
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

TOOL = None


def b64(data):
    return base64.b64encode(data).decode()


def run(command, lines):
    done = subprocess.run([TOOL, command], input="".join(json.dumps(l) + "\n" for l in lines), capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    return [json.loads(l) for l in done.stdout.splitlines()]


class Semver(unittest.TestCase):
    def test_order_and_bad_texts(self):
        cases = [
            ("1.0.0", "1.0.0-beta.2", 1), ("1.0.0-beta.2", "1.0.0-beta.1", 1), ("1.0.0-beta.1", "1.0.0-alpha", 1),
            ("1.0.0-alpha", "1.0.0-alpha.1", -1), ("1.0.0-2", "1.0.0-10", -1), ("1.0.0-10", "1.0.0-a", -1),
            ("0.1.1+b1", "0.1.1", 1), ("0.1.1+b.2", "0.1.1+b.10", -1), ("0.2.0", "0.2.0", 0), ("10.0.0", "9.9.9", 1),
        ]
        out = run("semver", [{"a": a, "b": b} for a, b, _ in cases])
        self.assertEqual(out, [{"order": o} for _, _, o in cases])
        bad = run("semver", [{"a": "v1.0.0", "b": "1.0.0"}, {"a": "1.0", "b": "1.0.0"}, {"a": "1.0.0"},
                             {"a": 1, "b": "1.0.0"}, {"a": "1.0.0", "b": "01.0.0"}, [1]])
        self.assertTrue(all(set(o) == {"error"} for o in bad), bad)


class Classify(unittest.TestCase):
    def test_kinds_by_first_bytes(self):
        cases = [
            (b"\x7fELF\x02\x01\x01\x00", "executable", True),
            (b"#!/bin/sh\n", "executable", True),
            (b"MZ\x90\x00\x03\x00\x00\x00", "nsis", False),
            (b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "msi", False),
            (b"PK\x03\x04\x14\x00\x00\x00", "zip", False),
            (b"PK00PK\x03\x04", "zip", False),
        ]
        out = run("classify", [{"first_bytes_b64": b64(data)} for data, _, _ in cases])
        self.assertEqual(out, [{"kind": kind, "starts_here": here} for _, kind, here in cases])
        for data in (b"hello world", b"M", b"", b"\x7fEL", b"PK\x03"):
            self.assertEqual(run("classify", [{"first_bytes_b64": b64(data)}]),
                             [{"kind": "none", "error": "invalid updater binary format"}], data)
        self.assertEqual(set(run("classify", [{"first_bytes_b64": "***"}])[0]), {"error"})


class InstallerArgs(unittest.TestCase):
    PROGRAM_ARGS = ["--profile=a b", "a/b", "", 'say "hi"']

    def test_each_kind(self):
        out = run("installer-args", [
            {"kind": "executable", "program_args": self.PROGRAM_ARGS, "installer": "/tmp/K/installer"},
            {"kind": "nsis", "mode": "quiet", "program_args": self.PROGRAM_ARGS, "installer_args": ["/D"],
             "installer": "C:\\t\\K.exe"},
            {"kind": "msi", "mode": "basicUi", "program_args": ["a b"], "systemroot": "C:\\Windows",
             "installer": "C:\\t\\K.msi"},
        ])
        self.assertEqual(out[0], {"program": "/tmp/K/installer",
                                  "args": ["/P", "/R", "/UPDATE", "/ARGS", *self.PROGRAM_ARGS]})
        self.assertEqual(out[1], {"program": "C:\\t\\K.exe",
                                  "args": ["/S", "/R", "/UPDATE", "/ARGS", '"--profile=a b"', '"a/b"', '""',
                                           '"say \\"hi\\""', "/D"]})
        self.assertEqual(out[2], {"program": "C:\\Windows\\System32\\msiexec.exe",
                                  "args": ["/i", '"C:\\t\\K.msi"', "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True",
                                           'LAUNCHAPPARGS="""a b"""']})

    def test_msiexec_never_by_a_bare_or_relative_name(self):
        for root in (None, "", "Windows", "..\\Windows", "C:Windows", "/usr"):
            line = {"kind": "msi"} if root is None else {"kind": "msi", "systemroot": root}
            out = run("installer-args", [line])[0]
            self.assertEqual(set(out), {"error"}, root)

    def test_bad_lines(self):
        out = run("installer-args", [{"kind": "zip"}, {"kind": "nsis", "mode": "loud"},
                                     {"kind": "nsis", "program_args": "a"}, {"mode": "passive"}])
        self.assertTrue(all(set(o) == {"error"} for o in out), out)


@unittest.skipUnless(shutil.which("minisign"), "minisign is not installed")
class Verify(unittest.TestCase):
    """Signatures made by the minisign tool verify; any change to what they cover does not."""

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kalvoren-verify-"))
        self.data = b"#!/bin/sh\necho installer\n" + bytes(range(256)) * 40
        (self.dir / "installer").write_bytes(self.data)
        self.pubkey = self.make_key("key")
        self.other_pubkey = self.make_key("other")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def minisign(self, *args):
        subprocess.run(["minisign", *args], check=True, cwd=self.dir, stdin=subprocess.DEVNULL, capture_output=True)

    def make_key(self, name):
        self.minisign("-G", "-W", "-p", f"{name}.pub", "-s", f"{name}.sec")
        return b64((self.dir / f"{name}.pub").read_bytes())

    def sign(self, key, legacy=False):
        sig = self.dir / "installer.minisig"
        self.minisign("-S", *(["-l"] if legacy else []), "-s", f"{key}.sec", "-m", "installer", "-x", sig.name,
                      "-t", "file:installer 0.2.0")
        text = sig.read_text()
        sig.unlink()
        return text

    def verify(self, signature_text, data=None, pubkey=None):
        line = {"pubkey": pubkey or self.pubkey, "signature": b64(signature_text.encode()),
                "data_b64": b64(self.data if data is None else data)}
        return run("verify", [line])[0]

    def test_both_forms_and_every_alteration(self):
        for legacy in (False, True):
            text = self.sign("key", legacy=legacy)
            algorithm = base64.b64decode(text.splitlines()[1])[:2]
            self.assertEqual(algorithm, b"Ed" if legacy else b"ED")
            self.assertEqual(self.verify(text), {"valid": True}, legacy)

            flipped = bytearray(self.data)
            flipped[len(flipped) // 2] ^= 0x01
            lines = text.splitlines()
            altered_comment = "\n".join([*lines[:2], lines[2].replace("0.2.0", "0.3.0"), *lines[3:]]) + "\n"
            self.assertNotEqual(altered_comment, text)
            rejected = {
                "a flipped bit": self.verify(text, data=bytes(flipped)),
                "a shorter file": self.verify(text, data=self.data[:-1]),
                "another key": self.verify(text, pubkey=self.other_pubkey),
                "an altered trusted comment": self.verify(altered_comment),
                "another key's signature": self.verify(self.sign("other", legacy=legacy)),
            }
            for what, out in rejected.items():
                self.assertFalse(out["valid"], f"{what} (legacy={legacy})")
                self.assertTrue(out.get("error"), f"{what} (legacy={legacy})")
            self.assertEqual(rejected["another key"]["error"],
                             "The signature was created with a different key than the one provided")

    def test_malformed_input(self):
        out = run("verify", [{"pubkey": self.pubkey, "signature": "bm90IGEgc2lnbmF0dXJl", "data_b64": "aGk="},
                             {"pubkey": self.pubkey, "signature": "x", "data_b64": "***"},
                             {"pubkey": self.pubkey, "data_b64": "aGk="}])
        self.assertEqual(out[0]["valid"], False)
        self.assertEqual(set(out[1]), {"error"})
        self.assertEqual(set(out[2]), {"error"})


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
