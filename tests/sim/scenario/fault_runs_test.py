"""Fault scenarios on the running firmware image: tova-sim plays a shipped scenario and the
console is checked for what a user watching it would see.

Usage: fault_runs_test.py --sim TOVA_SIM --image TOVA_FAN_ELF CASE"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

PREDICTION = re.compile(r"^Prediction process \((\d+)\), similarity \((\d+)\)$")
LEARNING = re.compile(r"^Learning process \((\d+)\)$")
NARRATION = re.compile(r"^tova-sim: scenario: ([0-9.]+) s, after (\d+) console lines: (.+)$")


class Run:
    """One tova-sim run: console lines (without CR LF, a last unfinished line left out) and
    the scenario's moments as (seconds, console lines before it, what)."""

    def __init__(self, sim, image, scenario, seconds):
        command = [sim, "--scenario", scenario, "--seconds", str(seconds), "--fast-wait", image]
        result = subprocess.run(command, capture_output=True, timeout=600)
        self.stderr = result.stderr.decode("utf-8", "replace")
        check(result.returncode == 0, f"{' '.join(command)} exited with {result.returncode}:\n{self.stderr}")
        check("warnings: 0\n" in self.stderr, f"the models warned:\n{self.stderr}")
        self.lines = [line.rstrip("\r") for line in result.stdout.decode("latin-1").split("\n")[:-1]]
        self.moments = [(float(m.group(1)), int(m.group(2)), m.group(3))
                        for m in map(NARRATION.match, self.stderr.splitlines()) if m]

    def moment(self, what):
        found = [lines for _, lines, said in self.moments if said == what]
        check(len(found) == 1, f"expected one '{what}' in the narration, got {self.moments}")
        return found[0]

    def predictions(self, first_line=0, last_line=None):
        """(counter, similarity) of the prediction lines in [first_line, last_line)."""
        chosen = self.lines[first_line:last_line]
        return [(int(m.group(1)), int(m.group(2))) for m in map(PREDICTION.match, chosen) if m]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def consecutive(counters):
    return all(b == a + 1 for a, b in zip(counters, counters[1:]))


def mean(values):
    return sum(values) / len(values)


# The sensor stops acknowledging at 40 s. The user sees the prediction lines go on at the same
# pace or faster, numbered on without a gap, with similarities that drop: the console never says
# the sensor is gone, the score is all there is.
def sensor_silent(sim, image):
    run = Run(sim, image, "sensor_silent", 60)
    onset = run.moment("sensor_silent begins")
    before = run.predictions(0, onset)
    after = run.predictions(onset + 1)  # the first one after the onset is half healthy
    check(len(before) >= 20 and len(after) >= 15, f"too few predictions: {len(before)} before, {len(after)} after")
    check(consecutive([c for c, _ in run.predictions()]), "the prediction counter skipped or restarted")
    check(mean([s for _, s in after]) < mean([s for _, s in before]) - 30,
          f"similarity did not fall: before {before}, after {after}")


# SDA is held low from 40 s to 70 s. Every transfer fails on the busy bus within its time-out
# (far sooner than 4096 ms: the whole 30 s still finish a buffer), so the user sees a
# prediction line come during the fault, and afterwards lines at the normal pace again,
# numbered on.
def stuck_bus(sim, image):
    run = Run(sim, image, "stuck_bus", 100)
    begins, ends = run.moment("stuck_bus begins"), run.moment("stuck_bus ends")
    check(len(run.predictions(begins, ends)) >= 1,
          "no prediction line while the bus was stuck: transfers do not end within their time-out")
    after = run.predictions(ends)
    check(len(after) >= 20, f"sampling did not come back after the bus was released: {after}")
    check(consecutive([c for c, _ in run.predictions()]), "the prediction counter skipped or restarted")


# The accelerometer is replaced by a part that answers 0x6b at 40 s and the board is reset at
# 45 s. Before the reset the firmware goes on predicting (it checked the identity at start-up);
# after it the user sees only "Error: who_am_i not recognized (6b)", once a second, and never
# the greeting.
def identity_after_reset(sim, image):
    run = Run(sim, image, "sensor_identity", 60)
    reset = run.moment("reset")
    check(len(run.predictions(run.moment("sensor_identity begins"), reset)) >= 3,
          "predictions stopped before the reset")
    after = run.lines[reset:]
    check(all(line == "Error: who_am_i not recognized (6b)" for line in after), f"other lines after the reset: {after}")
    check(13 <= len(after) <= 15, f"expected one error line a second for 15 s, got {len(after)}")


# A reset without power loss at 40 s, in the middle of detection. The user sees a fresh start:
# the greeting, ten learning lines numbered 0 to 9, then prediction lines numbered from 0 again.
def reset_during_detection(sim, image):
    run = Run(sim, image, "reset", 60)
    after = run.lines[run.moment("reset"):]
    check(after[0] == "Hello World !!!", f"no greeting after the reset: {after[:3]}")
    learning = [int(m.group(1)) for m in map(LEARNING.match, after[1:11]) if m]
    check(learning == list(range(10)), f"expected learning lines 0 to 9 after the greeting: {after[1:11]}")
    counters = [c for c, _ in run.predictions(run.moment("reset") + 11)]
    check(counters[:1] == [0] and consecutive(counters), f"predictions after the reset: {counters}")
    check(len(run.predictions(0, run.moment("reset"))) >= 20, "too few predictions before the reset")


# The console's transmitter stalls from 40 s to 45 s. Lines are lost meanwhile (a fragment may
# run into the next line), but the firmware keeps sampling and counting: the first whole line
# after the stall carries a counter several steps on, and the lines go on from there.
def uart_busy(sim, image):
    run = Run(sim, image, "uart_busy", 60)
    stall = run.moment("uart_busy begins")
    before = [c for c, _ in run.predictions(0, stall)]
    after = [c for c, _ in run.predictions(stall)]
    check(len(after) >= 10, f"the console did not come back: {after}")
    check(after[0] - before[-1] >= 4, f"no lines were lost, or counting stopped: {before[-1]} then {after[0]}")
    check(consecutive(after), f"the counter is not steady after the stall: {after}")


CASES = {case.__name__: case for case in (sensor_silent, stuck_bus, identity_after_reset, reset_during_detection, uart_busy)}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    arguments = parser.parse_args()
    if not Path(arguments.image).is_file():
        print(f"FAIL: firmware image {arguments.image} is missing: build the firmware first (make firmware)")
        return 1
    try:
        CASES[arguments.case](arguments.sim, arguments.image)
    except Failure as failure:
        print(f"FAIL {arguments.case}: {failure}")
        return 1
    print(f"ok {arguments.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
