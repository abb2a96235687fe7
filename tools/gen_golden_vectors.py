#!/usr/bin/env python3
"""Writes the host/target parity vectors: sample buffers and the call sequence that runs them.

    tools/gen_golden_vectors.py [--out DIR]            golden set (default tests/data/golden)
    tools/gen_golden_vectors.py --fan-stream N FILE    N buffers of fan signal, for benchmarks

Output of the golden set:
  buffers.f32    the buffers back to back: 256 samples of x, y, z float32, little-endian,
                 in raw counts (the engine's buffer layout; `tova run` reads it too)
  sequence.txt   one engine operation a line: "init", "learn B", "detect B" (B: buffer number),
                 "sensitivity 0xBITS" (sets the detection sensitivity); '#' starts a comment

Everything comes from one fixed seed, so the files only change when this script does.
Standard library only.
"""

import argparse
import math
import random
import struct
import sys
from pathlib import Path

SAMPLES = 256
AXES = 3
COUNTS_PER_G = 16384
INT16_MIN, INT16_MAX = -32768, 32767
SEED = 20261220


def to_count(value):
    """A reading as the ±2 g part reports it: whole counts, saturated to int16."""
    return float(max(INT16_MIN, min(INT16_MAX, round(value))))


def fan_buffer(rng, rotation_periods=9.0, imbalance=1.0, noise=25.0, tilt=(0.01, 0.2)):
    """A three-axis fan signal: gravity mostly on z, the rotation and its harmonics on x and y
    (phase-shifted, as a whirling housing gives), a little on z, and sensor noise."""
    gx, gy = tilt
    gz = math.sqrt(1.0 - gx * gx - gy * gy)
    phase = rng.uniform(0.0, 2.0 * math.pi)
    periods = rotation_periods * rng.uniform(0.97, 1.03)
    harmonics = [(1, 600.0 * imbalance), (2, 180.0), (3, 70.0), (5, 30.0)]
    samples = []
    for i in range(SAMPLES):
        angle = 2.0 * math.pi * periods * i / SAMPLES + phase
        x = gx * COUNTS_PER_G
        y = gy * COUNTS_PER_G
        z = gz * COUNTS_PER_G
        for order, amplitude in harmonics:
            x += amplitude * math.cos(order * angle)
            y += amplitude * math.sin(order * angle)
            z += 0.15 * amplitude * math.cos(order * angle + 0.7)
        samples.append((to_count(x + rng.gauss(0.0, noise)),
                        to_count(y + rng.gauss(0.0, noise)),
                        to_count(z + rng.gauss(0.0, noise))))
    return samples


def per_axis(fx, fy, fz):
    return [(float(fx(i)), float(fy(i)), float(fz(i))) for i in range(SAMPLES)]


def golden_buffers(rng):
    """Named buffers, in file order."""
    buffers = []
    for n in range(14):
        buffers.append((f"fan {n}", fan_buffer(rng)))
    buffers.append(("fan, faster rotation", fan_buffer(rng, rotation_periods=15.0)))
    buffers.append(("fan, slight imbalance x1.2", fan_buffer(rng, imbalance=1.2)))
    buffers.append(("fan, imbalance x2", fan_buffer(rng, imbalance=2.0)))
    buffers.append(("fan, imbalance x4, noisy", fan_buffer(rng, imbalance=4.0, noise=120.0)))
    buffers.append(("constant axes 100, -7, 16384",
                    per_axis(lambda i: 100, lambda i: -7, lambda i: 16384)))
    buffers.append(("all zeros", per_axis(lambda i: 0, lambda i: 0, lambda i: 0)))
    buffers.append(("ramps up, down, through zero",
                    per_axis(lambda i: i, lambda i: 255 - i, lambda i: i - 128)))
    spike = fan_buffer(rng)
    spike[97] = (spike[97][0], INT16_MAX, spike[97][2])
    buffers.append(("fan with one spike on y", spike))
    buffers.append(("full scale: -32768/32767 alternating, +32768, -32768",
                    per_axis(lambda i: INT16_MIN if i % 2 == 0 else INT16_MAX,
                             lambda i: 32768, lambda i: INT16_MIN)))
    buffers.append(("many ties: values -2..2",
                    per_axis(lambda i: rng.randint(-2, 2), lambda i: rng.randint(-2, 2),
                             lambda i: 16384 + rng.randint(-2, 2))))
    nan = fan_buffer(rng)
    for i in (3, 100, 200):
        nan[i] = (math.nan, nan[i][1], nan[i][2])
    buffers.append(("fan with NaN on x", nan))
    inf = fan_buffer(rng)
    inf[10] = (inf[10][0], math.inf, inf[10][2])
    inf[20] = (inf[20][0], inf[20][1], -math.inf)
    buffers.append(("fan with +Inf on y, -Inf on z", inf))
    buffers.append(("constant 0.1 on x (not exact in float)",
                    per_axis(lambda i: 0.1, lambda i: 3, lambda i: -3)))
    return buffers


def float_bits(value):
    return "0x%08x" % struct.unpack("<I", struct.pack("<f", value))[0]


def golden_sequence(index):
    """The call sequence, by buffer name."""
    fans = [index[f"fan {n}"] for n in range(14)]
    degenerate = [index[name] for name in index if not name.startswith("fan ")]
    lines = ["# Before init: learning and detection both refuse.",
             f"learn {fans[0]}", f"detect {fans[0]}",
             "init",
             "# Detection before any learning refuses.",
             f"detect {fans[1]}",
             "# Ten learning calls, then every buffer judged."]
    lines += [f"learn {b}" for b in fans[:10]]
    lines += [f"detect {b}" for b in fans[10:] + degenerate]
    lines += ["# Learning goes on after detection, a NaN buffer included.",
              f"learn {fans[10]}", f"learn {index['fan with NaN on x']}",
              f"detect {fans[11]}", f"detect {index['fan, imbalance x2']}",
              "# Sensitivity bounds: above the top, below the bottom, zero, NaN, negative.",
              ]
    for sensitivity in (50.0, 0.001, 0.0, math.nan, -1.0, 1.0):
        lines += [f"sensitivity {float_bits(sensitivity)}",
                  f"detect {index['fan, imbalance x2']}", f"detect {fans[12]}",
                  f"detect {index['fan, slight imbalance x1.2']}"]
    lines += ["# A second init forgets everything; degenerate buffers as the learnt normal."]
    lines += ["init"]
    learn_degenerate = ["all zeros", "all zeros", "all zeros", "constant axes 100, -7, 16384",
                        "ramps up, down, through zero", "many ties: values -2..2",
                        "fan with +Inf on y, -Inf on z", "full scale: -32768/32767 alternating, "
                        "+32768, -32768", "constant 0.1 on x (not exact in float)",
                        "fan with one spike on y"]
    lines += [f"learn {index[name]}" for name in learn_degenerate]
    lines += [f"detect {b}" for b in fans[:3] + degenerate]
    lines += ["# And once more from scratch, learnt on fans, to the end of the set."]
    lines += ["init"] + [f"learn {b}" for b in fans[4:14]]
    lines += [f"detect {b}" for b in fans[:4] + degenerate]
    return lines


def write_buffers(path, buffers):
    with open(path, "wb") as out:
        for samples in buffers:
            for sample in samples:
                out.write(struct.pack("<3f", *sample))


def write_golden(out_dir):
    rng = random.Random(SEED)
    buffers = golden_buffers(rng)
    index = {name: n for n, (name, _) in enumerate(buffers)}
    out_dir.mkdir(parents=True, exist_ok=True)
    write_buffers(out_dir / "buffers.f32", [samples for _, samples in buffers])
    header = ["# Parity call sequence, written by tools/gen_golden_vectors.py; do not edit.",
              "# Buffers of buffers.f32:"] + [f"#   {n:2d} {name}" for name, n in index.items()]
    (out_dir / "sequence.txt").write_text("\n".join(header + golden_sequence(index)) + "\n")


def write_fan_stream(path, buffer_count):
    rng = random.Random(SEED)
    write_buffers(path, (fan_buffer(rng) for _ in range(buffer_count)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path,
                        default=Path(__file__).resolve().parent.parent / "tests/data/golden")
    parser.add_argument("--fan-stream", nargs=2, metavar=("N", "FILE"),
                        help="write N buffers of fan signal to FILE instead")
    args = parser.parse_args()
    if args.fan_stream:
        count, path = args.fan_stream
        write_fan_stream(Path(path), int(count))
    else:
        write_golden(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
