#!/usr/bin/env python3
"""Benchmark: buffers per second of `tova run` over a long synthetic fan recording.

    bench_tova_run.py --tova PATH --work DIR [--reference-tova PATH] [--buffers N] [--repeats R]

Writes N buffers of fan signal (tools/gen_golden_vectors.py --fan-stream) once, then times R
runs of `tova run` on it (JSON lines to /dev/null) and prints the best and median figures:
buffers per second and nanoseconds per engine call (one call a buffer). With --reference-tova
(the same program on the engine before its speed work) the two programs run in turn, run by
run, and the ratio of their best times is printed.
"""

import argparse
import statistics
import subprocess
import sys
import time
from pathlib import Path

GENERATOR = Path(__file__).resolve().parents[2] / "tools" / "gen_golden_vectors.py"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tova", required=True)
    parser.add_argument("--reference-tova")
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--buffers", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    args.work.mkdir(parents=True, exist_ok=True)
    recording = args.work / f"fan_{args.buffers}.f32"
    if not recording.exists():
        subprocess.run([sys.executable, str(GENERATOR), "--fan-stream", str(args.buffers),
                        str(recording)], check=True)

    programs = [("", args.tova)]
    if args.reference_tova:
        programs.append((" (before)", args.reference_tova))
    for state in ([], ["--bits"]):
        seconds = {program: [] for _, program in programs}
        for _ in range(args.repeats):
            for _, program in programs:
                start = time.perf_counter()
                subprocess.run([program, "run", *state, str(recording)], check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                seconds[program].append(time.perf_counter() - start)
        for suffix, program in programs:
            best, median = min(seconds[program]), statistics.median(seconds[program])
            label = " ".join(["tova run", *state]) + suffix
            print(f"{label:25s} {args.buffers} buffers: best {best * 1e3:7.1f} ms "
                  f"({args.buffers / best:8.0f} buffers/s, {best / args.buffers * 1e9:6.0f} ns per "
                  f"call), median {median * 1e3:7.1f} ms ({args.buffers / median:8.0f} buffers/s)")
        if args.reference_tova:
            ratio = min(seconds[args.reference_tova]) / min(seconds[args.tova])
            print(f"{'':25s} speed against the engine before: x{ratio:.2f} (best against best)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
