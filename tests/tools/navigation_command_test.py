#!/usr/bin/env python3
"""kalvoren-tool navigation: one answer line per input line, bad lines answered and the run going on."""

import json
import subprocess
import sys
import unittest

TOOL = None


def run(lines, *args):
    done = subprocess.run([TOOL, "navigation", *args], input="".join(l + "\n" for l in lines), capture_output=True,
                          text=True, timeout=60)
    return done.returncode, [json.loads(l) for l in done.stdout.splitlines()], done.stderr


class Navigation(unittest.TestCase):
    def test_answers_line_by_line_for_the_product_and_for_another_origin(self):
        lines = [
            {"url": "https://kalvoren.app/inbox"},
            {"url": "http://kalvoren.test/login"},
            {"url": "mailto:someone@example.org"},
            {"url": "about:blank"},
            {"url": "data:text/html,x"},
        ]
        text = [json.dumps(l) for l in lines]
        product = [{"load": True}, {"load": False, "system": True}, {"load": False, "system": True},
                   {"load": False, "system": False}, {"load": True}]
        test_build = [{"load": False, "system": True}, {"load": True}, {"load": False, "system": True},
                      {"load": False, "system": False}, {"load": True}]
        self.assertEqual(run(text)[:2], (0, product))
        self.assertEqual(run(text, "--app-url", "http://kalvoren.test")[:2], (0, test_build))

    def test_bad_lines_get_an_error_line_and_the_run_goes_on(self):
        lines = ["not json", "[1]", "{}", '{"url": 5}', '{"url": "no scheme"}', "", '{"url": "tel:+4930123"}']
        code, out, _ = run(lines)
        self.assertEqual(code, 0)
        self.assertEqual(len(out), 6)  # the blank line is skipped
        self.assertTrue(all(set(o) == {"error"} for o in out[:5]), out)
        self.assertEqual(out[3], {"error": "\"url\" must be a string"})
        self.assertEqual(out[4], {"error": "\"url\" is not a valid URL"})
        self.assertEqual(out[5], {"load": False, "system": True})

    def test_bad_arguments_end_the_run(self):
        for args in (["--app-url"], ["--app-url", "not a url"], ["--open"]):
            code, out, err = run(['{"url": "https://kalvoren.app/"}'], *args)
            self.assertEqual((code, out), (2, []), args)
            self.assertIn("kalvoren-tool navigation", err)


if __name__ == "__main__":
    TOOL = sys.argv.pop(1)
    unittest.main()
