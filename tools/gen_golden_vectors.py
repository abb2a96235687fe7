#!/usr/bin/env python3
"""Writes the host/target parity vectors: sample buffers and the call sequence that runs them.

    tools/gen_golden_vectors.py [--out DIR]            golden set (default tests/data/golden)
    tools/gen_golden_vectors.py --fan-stream N FILE    N buffers of fan signal, for benchmarks
    tools/gen_golden_vectors.py --stress DIR           stress set (written by the build, not kept)

Output of the golden set:
  buffers.f32    the buffers back to back: 256 samples of x, y, z float32, little-endian,
                 in raw counts (the engine's buffer layout; `tova run` reads it too)
  sequence.txt   one engine operation a line: "init", "learn B", "detect B" (B: buffer number),
                 "sensitivity 0xBITS" (sets the detection sensitivity); '#' starts a comment

The stress set has the same two files: random bit patterns, NaN and infinities in several
places of an axis, values near overflow, subnormals, both zeros, ties, sorted and reversed axes,
each learnt and judged in several states of the engine. Its buffers are written as raw bit
patterns, so NaN payloads and signalling NaNs reach the engine as generated.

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


FLOAT_MAX = 3.4028234663852886e38
SMALLEST_SUBNORMAL = 1.401298464324817e-45


def bits_of(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def axis_bits(values):
    """Floats (or raw patterns given as ('bits', n)) as bit patterns."""
    return [v[1] if isinstance(v, tuple) else bits_of(v) for v in values]


def raw(bits):
    return ("bits", bits)


def stress_axes(rng):
    """Named single axes of 256 values; each becomes x, y or z of a stress buffer."""
    fan = [s[0] for s in fan_buffer(rng)]
    axes = []
    for n in range(6):
        axes.append((f"random bit patterns {n}", [raw(rng.getrandbits(32)) for _ in range(SAMPLES)]))
    for n in range(3):
        # Random sign, exponent near the ends of the range and random mantissa.
        axes.append((f"random extreme exponents {n}",
                     [raw((rng.getrandbits(1) << 31) | (rng.choice([0, 1, 2, 252, 253, 254]) << 23)
                          | rng.getrandbits(23)) for _ in range(SAMPLES)]))
    for where in (0, 1, 127, 128, 254, 255):
        axes.append((f"fan, NaN at {where}", [math.nan if i == where else v for i, v in enumerate(fan)]))
    nan_patterns = [0x7FC00000, 0xFFC00000, 0x7F800001, 0xFFBFFFFF, 0x7FFFFFFF]
    axes.append(("fan, NaNs of every kind spread", [raw(nan_patterns[i % 5]) if i % 37 == 5 else v
                                                   for i, v in enumerate(fan)]))
    axes.append(("all NaN", [math.nan] * SAMPLES))
    for where in (0, 128, 255):
        axes.append((f"fan, +Inf at {where}", [math.inf if i == where else v for i, v in enumerate(fan)]))
        axes.append((f"fan, -Inf at {where}", [-math.inf if i == where else v for i, v in enumerate(fan)]))
    axes.append(("fan, +Inf and -Inf", [math.inf if i == 40 else -math.inf if i == 41 else v
                                        for i, v in enumerate(fan)]))
    axes.append(("all +Inf", [math.inf] * SAMPLES))
    axes.append(("Inf, NaN and zero alternating", [[math.inf, math.nan, 0.0, -math.inf][i % 4]
                                                   for i in range(SAMPLES)]))
    axes.append(("near overflow, alternating sign", [FLOAT_MAX * (1 - 2 * (i % 2)) for i in range(SAMPLES)]))
    axes.append(("near overflow, one sign", [FLOAT_MAX * rng.uniform(0.5, 1.0) for _ in range(SAMPLES)]))
    axes.append(("squares overflow", [rng.uniform(-3e19, 3e19) for _ in range(SAMPLES)]))
    axes.append(("fourth powers overflow", [rng.uniform(-1e10, 1e10) for _ in range(SAMPLES)]))
    axes.append(("all subnormal", [raw((rng.getrandbits(1) << 31) | rng.randint(1, 0x7FFFFF))
                                   for _ in range(SAMPLES)]))
    axes.append(("smallest subnormals and zeros", [[SMALLEST_SUBNORMAL, 0.0, -SMALLEST_SUBNORMAL, -0.0][i % 4]
                                                   for i in range(SAMPLES)]))
    axes.append(("tiny normals whose squares underflow", [rng.uniform(-1e-20, 1e-20) for _ in range(SAMPLES)]))
    axes.append(("both zeros shuffled", [rng.choice([0.0, -0.0]) for _ in range(SAMPLES)]))
    axes.append(("all -0", [-0.0] * SAMPLES))
    axes.append(("zeros among small ties", [rng.choice([0.0, -0.0, 1.0, -1.0]) for _ in range(SAMPLES)]))
    axes.append(("ties of three values", [rng.choice([5.0, 7.0, 9.0]) for _ in range(SAMPLES)]))
    axes.append(("ties in runs", [float(i // 16) for i in range(SAMPLES)]))
    ramp = [float(i) * 3.5 - 200.0 for i in range(SAMPLES)]
    axes.append(("sorted", ramp))
    axes.append(("reversed", ramp[::-1]))
    axes.append(("sorted with ties", sorted(rng.randint(-20, 20) for _ in range(SAMPLES))))
    axes.append(("reversed with ties", sorted((rng.randint(-20, 20) for _ in range(SAMPLES)), reverse=True)))
    axes.append(("sorted halves", sorted(fan[:128]) + sorted(fan[128:])))
    axes.append(("sawtooth of period 8", [float((i % 8) * 10) for i in range(SAMPLES)]))
    axes.append(("organ pipe", [float(min(i, 255 - i)) for i in range(SAMPLES)]))
    axes.append(("fan", fan))
    return axes


def stress_buffers(rng):
    """Every stress axis as x, as y and as z, beside other stress axes; then fan buffers."""
    axes = stress_axes(rng)
    buffers = []
    count = len(axes)
    for n, (name, values) in enumerate(axes):
        other = axes[(n * 7 + 3) % count]
        third = axes[(n * 13 + 5) % count]
        columns = [axis_bits(values), axis_bits(other[1]), axis_bits(third[1])]
        rotation = n % 3
        columns = columns[-rotation:] + columns[:-rotation] if rotation else columns
        buffers.append((f"{name} (axis {rotation}) with {other[0]}, {third[0]}",
                        [tuple(c[i] for c in columns) for i in range(SAMPLES)]))
    for n in range(12):
        buffers.append((f"fan {n}", [tuple(bits_of(v) for v in s) for s in fan_buffer(rng)]))
    return buffers


def stress_sequence(index):
    names = list(index)
    fans = [index[f"fan {n}"] for n in range(12)]
    stress = [index[name] for name in names if not name.startswith("fan ")]
    lines = ["init", "# Learnt on fans, every stress buffer judged."]
    lines += [f"learn {b}" for b in fans[:10]]
    lines += [f"detect {b}" for b in stress + fans[10:]]
    lines += ["# Stress buffers learnt after a normal model, then judged again."]
    lines += [f"learn {b}" for b in stress[::3]]
    lines += [f"detect {b}" for b in stress[1::3] + fans]
    for first in range(0, len(stress), 10):
        lines += [f"# Stress buffers {first}.. as the learnt normal.", "init"]
        group = stress[first:first + 10]
        group += stress[:10 - len(group)]
        lines += [f"learn {b}" for b in group]
        lines += [f"detect {b}" for b in fans[:2] + stress[first:first + 10]]
    return lines


def write_bits(path, buffers):
    with open(path, "wb") as out:
        for samples in buffers:
            for sample in samples:
                out.write(struct.pack("<3I", *sample))


def write_stress(out_dir):
    rng = random.Random(SEED + 1)
    buffers = stress_buffers(rng)
    index = {name: n for n, (name, _) in enumerate(buffers)}
    out_dir.mkdir(parents=True, exist_ok=True)
    write_bits(out_dir / "buffers.f32", [samples for _, samples in buffers])
    header = ["# Stress call sequence, written by tools/gen_golden_vectors.py --stress.",
              "# Buffers of buffers.f32:"] + [f"#   {n:2d} {name}" for name, n in index.items()]
    (out_dir / "sequence.txt").write_text("\n".join(header + stress_sequence(index)) + "\n")


def write_fan_stream(path, buffer_count):
    rng = random.Random(SEED)
    write_buffers(path, (fan_buffer(rng) for _ in range(buffer_count)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path,
                        default=Path(__file__).resolve().parent.parent / "tests/data/golden")
    parser.add_argument("--fan-stream", nargs=2, metavar=("N", "FILE"),
                        help="write N buffers of fan signal to FILE instead")
    parser.add_argument("--stress", type=Path, metavar="DIR",
                        help="write the stress set to DIR instead")
    args = parser.parse_args()
    if args.stress:
        write_stress(args.stress)
    elif args.fan_stream:
        count, path = args.fan_stream
        write_fan_stream(Path(path), int(count))
    else:
        write_golden(args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
