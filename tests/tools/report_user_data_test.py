"""`make report DATA=dir`: a folder of one's own recordings through the real `tova`, learnt on
the first file by name, every recording scored and plotted; a folder without recordings is an
error."""

import argparse
import math
import random
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

REPORT = Path(__file__).resolve().parents[2] / "tools" / "report" / "report.py"
TOVA = None


def write_recording(path, buffers, hz_per_buffer, amplitude):
    """A header and x,y,z counts: a tone of hz_per_buffer cycles per 256-sample buffer in noise."""
    noise = random.Random(hz_per_buffer)
    lines = ["x,y,z"]
    for n in range(buffers * 256):
        tone = amplitude * math.sin(2 * math.pi * hz_per_buffer * n / 256)
        x, y, z = (round(tone * gain + noise.gauss(0, 200)) for gain in (1, -0.5, 0.25))
        lines.append(f"{x},{y},{1000 + z}")
    path.write_text("\n".join(lines) + "\n")


def run_report(folder, out, learn):
    host_build = Path(TOVA).resolve().parents[2]
    # The interpreter `make report` uses, the one with Debian's matplotlib.
    return subprocess.run(["/usr/bin/python3", str(REPORT), "--host-build", str(host_build), "--user-data", str(folder),
                           "--learn", str(learn), "--out", str(out)], capture_output=True, text=True, timeout=120)


class UserRecordings(unittest.TestCase):
    def test_folder_learnt_on_first_file_and_every_file_scored(self):
        with tempfile.TemporaryDirectory() as work:
            folder, out = Path(work) / "mine", Path(work) / "out"
            folder.mkdir()
            write_recording(folder / "a_healthy.csv", 14, 8, 2000)
            write_recording(folder / "b_changed.csv", 4, 37, 6000)
            (folder / "notes.txt").write_text("not a recording\n")
            result = run_report(folder, out, learn=12)
            self.assertEqual(result.returncode, 0, result.stderr)
            report = (out / "report.md").read_text()
            rows = [line for line in report.splitlines() if line.startswith("| ") and ".csv" in line]
            self.assertEqual([row.split(" | ")[0] for row in rows], ["| a_healthy.csv", "| b_changed.csv"])
            self.assertIn("learnt from", rows[0])
            self.assertNotIn("notes.txt", report)
            self.assertIn("first 12 buffers of `a_healthy.csv`", report)
            healthy_mean, changed_mean = (float(row.split(" | ")[3]) for row in rows)
            self.assertGreater(healthy_mean, 90)
            self.assertLess(changed_mean, 50)
            self.assertGreater((out / "similarity_user.png").stat().st_size, 1000)

    def test_folder_without_recordings_is_an_error(self):
        with tempfile.TemporaryDirectory() as work:
            empty = Path(work) / "empty"
            empty.mkdir()
            for folder, message in ((empty, "no recordings"), (Path(work) / "absent", "is not a folder")):
                with self.subTest(folder=folder.name):
                    result = run_report(folder, Path(work) / "out", learn=10)
                    self.assertEqual(result.returncode, 1)
                    self.assertIn(message, result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--tova", required=True)
    arguments, rest = parser.parse_known_args()
    TOVA = arguments.tova
    unittest.main(argv=[sys.argv[0], *rest])
