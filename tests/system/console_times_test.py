"""tova-sim --console-times: one row per console line, in stdout's order, at the virtual time its
line feed left the UART. Checked against the scenario narration, which counts console lines on
its own as the fault's moment comes: the lines before it ended before that time, the next one
after it."""

import argparse
import re
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SIM = IMAGE = None
NARRATION = re.compile(r"^tova-sim: scenario: ([0-9.]+) s, after (\d+) console lines: ")


class ConsoleTimes(unittest.TestCase):
    def test_each_line_timed_around_the_fault_moment(self):
        with tempfile.TemporaryDirectory() as work:
            times_path = Path(work) / "times.csv"
            result = subprocess.run([SIM, "--scenario", "imbalance", "--seconds", "42", "--fast-wait",
                                     "--console-times", str(times_path), IMAGE], capture_output=True, timeout=240)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            rows = times_path.read_text().splitlines()
            self.assertEqual(rows[0], "line,seconds")
            numbers = [int(row.split(",")[0]) for row in rows[1:]]
            times = [float(row.split(",")[1]) for row in rows[1:]]
            self.assertEqual(numbers, list(range(result.stdout.count(b"\n"))))
            self.assertEqual(times, sorted(times))
            self.assertLessEqual(times[-1], 42)
            moment = next(m for m in map(NARRATION.match, result.stderr.decode().splitlines()) if m)
            at, lines_before = float(moment.group(1)), int(moment.group(2))
            self.assertLess(times[lines_before - 1], at)
            self.assertGreaterEqual(times[lines_before], at)

    def test_unwritable_file_is_refused(self):
        result = subprocess.run([SIM, "--predictions", "1", "--console-times", "/nonexistent/t.csv", IMAGE],
                                capture_output=True, text=True, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--console-times: cannot create /nonexistent/t.csv", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--image", required=True)
    arguments, rest = parser.parse_known_args()
    SIM, IMAGE = arguments.sim, arguments.image
    unittest.main(argv=[sys.argv[0], *rest])
