#!/usr/bin/env python3
"""Runs the parity driver on the host and, under QEMU, on the Cortex-M4F image, then compares
the two traces field by field. Floats must match bit for bit, except that any NaN equals any
NaN (x86 makes 0xffc00000 where the Cortex-M4 makes 0x7fc00000). With --reference-driver, the
same driver built on the engine as it was before its speed work runs too, and both traces must
also match its trace.

Exit status: 0 when the traces agree, 1 on any difference or failure to run, 77 (skipped)
when no cross build was configured.
"""

import argparse
import subprocess
import sys
from pathlib import Path

SKIPPED = 77
QEMU_TIMEOUT_SECONDS = 120


def is_nan(bits):
    return (bits & 0x7F800000) == 0x7F800000 and (bits & 0x007FFFFF) != 0


def fields_of(line):
    """'0 learn 3 result=126 x=0x3f800000' -> ('0 learn 3', {'result': '126', ...})."""
    words = line.split()
    head = [w for w in words if "=" not in w]
    fields = dict(w.split("=", 1) for w in words if "=" in w)
    return " ".join(head), fields


def same_value(host, target):
    """(equal, differing bits) of two field values."""
    if host.startswith("0x") and target.startswith("0x"):
        h, t = int(host, 16), int(target, 16)
        if is_nan(h) and is_nan(t):
            return True, 0
        return h == t, bin(h ^ t).count("1")
    return host == target, 0 if host == target else 1


def compare(host_lines, target_lines, host="host", target="target"):
    """Prints every difference; returns (calls compared, differing fields, differing bits)."""
    differing_fields = 0
    differing_bits = 0
    if len(host_lines) != len(target_lines):
        print(f"{host} traced {len(host_lines)} operations, {target} {len(target_lines)}")
        differing_fields += 1
    for host_line, target_line in zip(host_lines, target_lines):
        host_call, host_fields = fields_of(host_line)
        target_call, target_fields = fields_of(target_line)
        if host_call != target_call:
            print(f"operation differs: {host} '{host_call}', {target} '{target_call}'")
            differing_fields += 1
            continue
        for name in sorted(host_fields.keys() | target_fields.keys()):
            host_value = host_fields.get(name, "(absent)")
            target_value = target_fields.get(name, "(absent)")
            equal, bits = same_value(host_value, target_value)
            if not equal:
                print(f"call '{host_call}': {name}: {host} {host_value}, {target} {target_value}")
                differing_fields += 1
                differing_bits += bits
    return min(len(host_lines), len(target_lines)), differing_fields, differing_bits


def run(command, what, timeout=None):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        print(f"{what}: no end after {timeout} s; killed")
        return False
    sys.stdout.write(result.stdout)
    sys.stdout.write(result.stderr)
    if result.returncode != 0:
        print(f"{what}: exit status {result.returncode}")
        return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host-driver", required=True)
    parser.add_argument("--reference-driver", help="host driver on the engine before its speed work")
    parser.add_argument("--image", default="", help="engine_parity.elf of the cross build")
    parser.add_argument("--qemu", default="qemu-system-arm")
    parser.add_argument("--buffers", required=True)
    parser.add_argument("--sequence", required=True)
    parser.add_argument("--work", required=True, type=Path)
    args = parser.parse_args()

    if not args.image:
        print("no cross build configured (TOVA_ARM_BUILD_DIR is empty): nothing to compare with")
        return SKIPPED
    if not Path(args.image).is_file():
        print(f"{args.image}: parity image missing; build the cross build first (make firmware)")
        return 1

    args.work.mkdir(parents=True, exist_ok=True)
    host_trace = args.work / "host.trace"
    target_trace = args.work / "target.trace"
    reference_trace = args.work / "reference.trace"
    for stale in (host_trace, target_trace, reference_trace):
        stale.unlink(missing_ok=True)
    inputs = [str(Path(args.buffers).resolve()), str(Path(args.sequence).resolve())]
    if not run([args.host_driver, *inputs, str(host_trace)], "host driver"):
        return 1
    if args.reference_driver and not run([args.reference_driver, *inputs, str(reference_trace)],
                                         "reference driver"):
        return 1
    # Semihosting joins its arguments with spaces, so no path may hold one.
    paths = inputs + [str(target_trace.resolve())]
    if any(" " in p or "," in p for p in paths):
        print("paths with spaces or commas cannot be passed through semihosting: " + " ".join(paths))
        return 1
    semihosting = ",".join(["enable=on", "target=native", "arg=engine_parity"] +
                           [f"arg={p}" for p in paths])
    qemu = [args.qemu, "-M", "mps2-an386", "-nographic", "-monitor", "none",
            "-semihosting-config", semihosting, "-kernel", args.image]
    if not run(qemu, "target image under QEMU", timeout=QEMU_TIMEOUT_SECONDS):
        return 1

    host_lines = host_trace.read_text().splitlines()
    target_lines = target_trace.read_text().splitlines()
    calls, fields, bits = compare(host_lines, target_lines)
    operations = [fields_of(line) for line in host_lines[:calls]]
    field_count = max((len(fields) for _, fields in operations), default=0)
    engine_calls = sum(1 for head, _ in operations if head.split()[1] != "sensitivity")
    print(f"engine parity: {calls} operations compared ({engine_calls} engine calls), "
          f"up to {field_count} fields each; {fields} differing fields, {bits} differing bits")
    if args.reference_driver:
        reference_lines = reference_trace.read_text().splitlines()
        for name, lines in (("host", host_lines), ("target", target_lines)):
            compared, differing, differing_bits = compare(reference_lines, lines, "before", name)
            print(f"engine before its speed work against {name}: {compared} operations compared; "
                  f"{differing} differing fields, {differing_bits} differing bits")
            calls = min(calls, compared)
            fields += differing
    return 0 if fields == 0 and calls > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
