#!/usr/bin/env python3
"""gdb-multiarch on the firmware image, against the simulated board or a real one.

    debug.py --elf tova_fan.elf --sim tova-sim [--board] [--port 3333] [--dry-run]

Without --board: `tova-sim --gdb PORT --gdb-wait` runs the image, halted at the reset vector
until gdb continues. With --board: OpenOCD's GDB server on the NUCLEO-F401RE's ST-LINK (the
Debian package openocd is installed when missing), and gdb resets and halts the board first.
The server ends with gdb. --dry-run prints both commands instead.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import flash  # noqa: E402  (the OpenOCD board file and the install on demand)


def commands(args):
    elf = os.path.abspath(args.elf)
    if args.board:
        server = ["openocd", "-f", flash.OPENOCD_BOARD, "-c", f"gdb_port {args.port}"]
        gdb = ["gdb-multiarch", elf, "-ex", f"target extended-remote 127.0.0.1:{args.port}", "-ex", "monitor reset halt"]
    else:
        server = [os.path.abspath(args.sim), "--gdb", str(args.port), "--gdb-wait", elf]
        gdb = ["gdb-multiarch", elf, "-ex", f"target remote 127.0.0.1:{args.port}"]
    return server, gdb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--elf", required=True)
    parser.add_argument("--sim", required=True, help="the tova-sim program")
    parser.add_argument("--board", action="store_true", help="a real board through OpenOCD")
    parser.add_argument("--port", type=int, default=3333, help="the GDB server's port on 127.0.0.1 (default 3333)")
    parser.add_argument("--dry-run", action="store_true")
    args = parser.parse_args()
    server, gdb = commands(args)
    if args.dry_run:
        print(shlex.join(server))
        print(shlex.join(gdb))
        return 0
    if not os.path.isfile(args.elf):
        print(f"debug: {args.elf} does not exist; build it with `make firmware`", file=sys.stderr)
        return 2
    if args.board and shutil.which("openocd") is None and not flash.install("openocd"):
        return 2
    process = subprocess.Popen(server)
    try:
        time.sleep(1.0)  # the server is listening by then, or has said why not
        if process.poll() is not None:
            print(f"debug: {server[0]} ended with status {process.returncode} before gdb could attach", file=sys.stderr)
            return 1
        return subprocess.run(gdb).returncode
    finally:
        process.terminate()
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            process.kill()


if __name__ == "__main__":
    sys.exit(main())
