#!/usr/bin/env python3
"""`tova-sim --uart-pty` against clients on the pseudo-terminal: a raw client reads the whole
console transcript (the same bytes as standard output) while writing bytes of its own, which
all reach USART2's receiver; `make monitor`'s script shows the same transcript with CR LF as
line ends.

    uart_pty_test.py --sim PATH --image PATH [unittest arguments]
"""

import argparse
import os
import subprocess
import sys
import termios
import tty
import unittest
from pathlib import Path

import sim_pty

SIM = IMAGE = None
MONITOR = Path(__file__).resolve().parents[2] / "tools" / "board" / "monitor.py"
TIMEOUT = 120



def start_sim(*extra):
    return sim_pty.start_sim(SIM, IMAGE, *extra)


class RawClient(unittest.TestCase):
    def test_reads_the_whole_transcript_and_its_bytes_reach_the_receiver(self):
        sim, name = start_sim("--predictions", "3")
        terminal = os.open(name, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(terminal, termios.TCSANOW)
        typed = b"typed at the terminal\r\n" * 20
        os.write(terminal, typed)
        transcript = b""
        while True:
            try:
                chunk = os.read(terminal, 4096)
            except OSError:  # EIO: the simulator has closed its side
                break
            if not chunk:
                break
            transcript += chunk
        os.close(terminal)
        stdout, stderr = sim.communicate(timeout=TIMEOUT)
        self.assertEqual(sim.returncode, 0, stderr.decode())
        self.assertIn(b"Prediction process (", stdout)
        self.assertEqual(transcript, stdout, "the pty carries every console byte, nothing else")
        self.assertIn(f"uart-pty: {len(typed)} bytes from the terminal reached the receiver", stderr.decode())


class Monitor(unittest.TestCase):
    def test_shows_the_console_with_line_ends_and_says_when_the_port_goes(self):
        sim, name = start_sim("--predictions", "1")
        monitor = subprocess.run([sys.executable, MONITOR, "--port", name], stdin=subprocess.DEVNULL,
                                 capture_output=True, timeout=TIMEOUT)
        stdout, _ = sim.communicate(timeout=TIMEOUT)
        self.assertEqual(monitor.stdout, stdout.replace(b"\r\n", b"\n"))
        self.assertNotIn(b"\r", monitor.stdout)
        self.assertEqual(monitor.returncode, 1)
        self.assertIn(f"monitor: {name} went away", monitor.stderr.decode())

    def test_a_missing_port_is_named_with_what_to_do(self):
        monitor = subprocess.run([sys.executable, MONITOR, "--port", "/dev/tova-no-such-port"],
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(monitor.returncode, 1)
        self.assertIn("monitor: cannot open /dev/tova-no-such-port", monitor.stderr.decode())
        self.assertIn("PORT=", monitor.stderr.decode())


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--image", required=True)
    args, rest = parser.parse_known_args()
    SIM, IMAGE = args.sim, args.image
    unittest.main(argv=[sys.argv[0], *rest])
