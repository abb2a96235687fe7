#!/usr/bin/env python3
"""`tova capture` end to end on the simulated board: the capture image runs on tova-sim with a
recording fed to its sensor, tova capture reads its console from --uart-pty's pseudo-terminal,
and the CSV it writes holds exactly the samples the sensor delivered (tova-sim --dump-samples)
and reads back into `tova run`. Also: the plain image is refused with a message that says why.

    capture_test.py --sim PATH --tova PATH --capture-image PATH --image PATH [unittest arguments]
"""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import sim_pty

SIM = TOVA = CAPTURE_IMAGE = IMAGE = None
TIMEOUT = 120


def start_sim(image, *extra):
    return sim_pty.start_sim(SIM, image, *extra)


def sample_lines(path):
    return [line for line in Path(path).read_text().splitlines() if line and not line.startswith("#")][1:]


class Capture(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = Path(self.dir.name)

    def tearDown(self):
        self.dir.cleanup()

    def test_captured_samples_are_those_the_sensor_delivered_and_read_back(self):
        # A recording that changes every sample, in g with a time column at 100 Hz.
        recording = self.path / "ramp.csv"
        recording.write_text("time_ms,x_g,y_g,z_g\n" + "".join(
            f"{10 * i},{(i % 97) / 100:.4f},{-(i % 89) / 50:.4f},{0.9 + (i % 13) / 100:.4f}\n" for i in range(3000)))
        delivered = self.path / "delivered.csv"
        captured = self.path / "captured.csv"
        sim, pty = start_sim(CAPTURE_IMAGE, "--seconds", "6", "--accel-from", str(recording),
                             "--dump-samples", str(delivered))
        capture = subprocess.run([TOVA, "capture", pty, "--buffers", "2", "-o", str(captured)],
                                 capture_output=True, text=True, timeout=TIMEOUT)
        _, sim_err = sim.communicate(timeout=TIMEOUT)
        self.assertEqual(capture.returncode, 0, capture.stderr)
        self.assertEqual(sim.returncode, 0, sim_err.decode())
        self.assertRegex(capture.stderr, r"2 buffers \(512 samples\) from /dev/pts/\d+\n"
                         r"  sampling rate by the board's tick: \d+\.\d Hz within a buffer \(512 samples in \d+ ms\)\n"
                         r"  by arrival here: \d+\.\d samples per second, pauses between buffers included\n")
        samples = sample_lines(captured)
        self.assertEqual(len(samples), 512)
        self.assertEqual(samples, sample_lines(delivered)[:512], "exactly the sensor's samples, in order")
        self.assertGreater(len(set(samples)), 400, "the recording reached the sensor")
        run = subprocess.run([TOVA, "run", "--learn", "1", str(captured)], capture_output=True, text=True,
                             timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run.stderr)
        lines = [json.loads(line) for line in run.stdout.splitlines()]
        self.assertEqual([line["call"] for line in lines], ["learn", "detect"])
        self.assertEqual(lines[1]["line"], 3 + 1 + 256 + 1, "after the comment, the header and the first buffer")

    def test_the_detecting_image_is_refused_with_the_reason(self):
        sim, pty = start_sim(IMAGE, "--predictions", "1")
        capture = subprocess.run([TOVA, "capture", pty, "-o", str(self.path / "none.csv")],
                                 capture_output=True, text=True, timeout=TIMEOUT)
        sim.communicate(timeout=TIMEOUT)
        self.assertEqual(capture.returncode, 1)
        self.assertIn("the board runs tova_fan, which learns and detects; flash tova_fan_capture", capture.stderr)
        self.assertFalse((self.path / "none.csv").exists(), "no half file left behind")
        self.assertFalse((self.path / "none.csv.part").exists())


if __name__ == "__main__":
    arguments = sys.argv[1:]
    options = {}
    while arguments and arguments[0].startswith("--") and len(arguments) >= 2:
        options[arguments[0]] = arguments[1]
        arguments = arguments[2:]
    if set(options) != {"--sim", "--tova", "--capture-image", "--image"}:
        sys.exit(__doc__)
    SIM, TOVA, CAPTURE_IMAGE, IMAGE = (options[k] for k in ("--sim", "--tova", "--capture-image", "--image"))
    unittest.main(argv=[sys.argv[0], *arguments], verbosity=1)
