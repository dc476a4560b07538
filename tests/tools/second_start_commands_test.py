#!/usr/bin/env python3
"""kalvoren-tool deeplink and second-instance over large generated sets.

deeplink: whatever links a payload holds, every script is
location.href='<origin>' followed by a path of the allowed characters that
begins with "/", one per link that forms such a path, in payload order.
second-instance: a frame carries its message exactly, and the running instance
reads the message split at every "|" (invalid UTF-8 as U+FFFD).
"""

import base64
import json
import random
import re
import struct
import subprocess
import sys
import unittest

TOOL = None
ORIGIN = "http://kalvoren.test"
SCRIPT = re.compile(r"^location\.href='" + re.escape(ORIGIN) + r"(/[A-Za-z0-9/\-_.?=&%+~]*)'$")


def run(command, lines, *args):
    done = subprocess.run([TOOL, command, *args], input="".join(json.dumps(l) + "\n" for l in lines),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return [json.loads(l) for l in done.stdout.splitlines()]


PIECES = ["invite", "abc", "ref=mail", "'", '"', "\\", ":", "%27", "..", "%2e%2e", "<script>", "javascript:",
          "alert(1)", "ä", " ", "?", "#", "/", "&", "=", "+", "~", "@", "[", "]", ";", "|", "\n", "%", "x"]


def random_link(rng):
    scheme = rng.choice(["kalvoren", "KALVOREN", "https", "javascript", "data"])
    sep = rng.choice(["://", ":", ":///", "://user:pw@"])
    return scheme + sep + "".join(rng.choice(PIECES) for _ in range(rng.randint(0, 8)))


class DeepLink(unittest.TestCase):
    def test_every_script_stays_on_the_service_within_the_allowed_characters(self):
        rng = random.Random(1108)
        payloads = [json.dumps([random_link(rng) for _ in range(rng.randint(0, 3))]) for _ in range(3000)]
        out = run("deeplink", [{"payload": p} for p in payloads], "--app-url", ORIGIN)
        self.assertEqual(len(out), len(payloads))
        navigated = 0
        for payload, answer in zip(payloads, out):
            links = json.loads(payload)
            if answer.get("ignored"):
                # Only a link that is not a URL makes a list of texts ignored.
                continue
            self.assertTrue(answer["shown"], payload)
            self.assertLessEqual(len(answer["scripts"]), len(links), payload)
            for script in answer["scripts"]:
                self.assertRegex(script, SCRIPT, payload)
                navigated += 1
        self.assertGreater(navigated, 100)  # the set exercises navigation, not only skips

    def test_the_part_s_cases(self):
        cases = [
            ('["kalvoren://invite/abc?ref=mail#top"]', [ORIGIN + "/invite/abc?ref=mail"]),
            ('["kalvoren://settings"]', [ORIGIN + "/settings"]),
            ('["kalvoren://settings?"]', [ORIGIN + "/settings?"]),
            ('["kalvoren://u:p@host:99/x"]', [ORIGIN + "/host/x"]),
            ('["kalvoren://x/it\'s", "kalvoren://x/a:b"]', []),
            ('["kalvoren://x/\u00e4"]', [ORIGIN + "/x/%C3%A4"]),
            ('["kalvoren:"]', []),
            ("[]", []),
        ]
        out = run("deeplink", [{"payload": p} for p, _ in cases], "--app-url", ORIGIN)
        for (payload, targets), answer in zip(cases, out):
            self.assertEqual(answer, {"ignored": False, "shown": True,
                                      "scripts": [f"location.href='{t}'" for t in targets]}, payload)
        ignored = ["null", '"kalvoren://a"', "[1]", "", '["kalvoren://a"] x', '["no url"]']
        self.assertEqual(run("deeplink", [{"payload": p} for p in ignored]), [{"ignored": True}] * len(ignored))


class SecondInstance(unittest.TestCase):
    def test_frames_carry_their_message_and_split_at_every_bar(self):
        rng = random.Random(1542)
        alphabet = ["a", "|", "", "ä", "kalvoren://x?y=1", " ", "/", "\u2603", "'"]
        lines = []
        for _ in range(3000):
            cwd = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 3)))
            args = ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, 4))) for _ in range(rng.randint(0, 5))]
            lines.append({"cwd": cwd, "args": args})
        out = run("second-instance", lines)
        self.assertEqual(len(out), len(lines))
        for line, answer in zip(lines, out):
            message = "|".join([line["cwd"], *line["args"]])
            data = message.encode()
            self.assertEqual(answer["message"], message)
            self.assertEqual(base64.b64decode(answer["frame"]), struct.pack("<II", 1542, len(data)) + data)
            pieces = message.split("|")
            self.assertEqual(answer["received"], {"kind": "message", "consumed": 8 + len(data), "cwd": pieces[0],
                                                  "args": pieces[1:]})

    def test_decoding_frames_of_any_shape(self):
        def frame(id_, length, body=b""):
            return base64.b64encode(struct.pack("<II", id_, length) + body).decode()

        cases = [
            (frame(1542, 5, b"/w|K|"), {"kind": "message", "consumed": 13, "cwd": "/w", "args": ["K", ""]}),
            (frame(1542, 3, b"/w|Kextra"), {"kind": "message", "consumed": 11, "cwd": "/w", "args": [""]}),
            (frame(1542, 4, b"a\xffb|"), {"kind": "message", "consumed": 12, "cwd": "a\ufffdb", "args": [""]}),
            (frame(1542, 9, b"short"), {"kind": "short", "consumed": 0}),
            (base64.b64encode(b"\x06\x06\x00").decode(), {"kind": "short", "consumed": 0}),
            (frame(1543, 2, b"ab"), {"kind": "other-id", "consumed": 10}),
            (frame(1542, 4 * 1024 * 1024 + 1), {"kind": "oversized", "consumed": 8}),
            (frame(1542, 0xFFFFFFFF), {"kind": "oversized", "consumed": 8}),
        ]
        out = run("second-instance", [{"frame": f} for f, _ in cases])
        self.assertEqual(out, [expected for _, expected in cases])


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
