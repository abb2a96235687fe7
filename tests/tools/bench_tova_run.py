#!/usr/bin/env python3
"""Benchmark: buffers per second of `tova run` over a long synthetic fan recording.

    bench_tova_run.py --tova PATH --work DIR [--buffers N] [--repeats R]

Writes N buffers of fan signal (tools/gen_golden_vectors.py --fan-stream) once, then times R
runs of `tova run` on it (JSON lines to /dev/null) and prints the best and median figures.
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
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--buffers", type=int, default=2000)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    args.work.mkdir(parents=True, exist_ok=True)
    recording = args.work / f"fan_{args.buffers}.f32"
    if not recording.exists():
        subprocess.run([sys.executable, str(GENERATOR), "--fan-stream", str(args.buffers),
                        str(recording)], check=True)

    for state in ([], ["--bits"]):
        seconds = []
        for _ in range(args.repeats):
            start = time.perf_counter()
            subprocess.run([args.tova, "run", *state, str(recording)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            seconds.append(time.perf_counter() - start)
        label = " ".join(["tova run", *state])
        print(f"{label:16s} {args.buffers} buffers: best {min(seconds) * 1e3:7.1f} ms "
              f"({args.buffers / min(seconds):8.0f} buffers/s), median "
              f"{statistics.median(seconds) * 1e3:7.1f} ms "
              f"({args.buffers / statistics.median(seconds):8.0f} buffers/s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
