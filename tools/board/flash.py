#!/usr/bin/env python3
"""Puts the firmware image on a NUCLEO-F401RE through its ST-LINK probe.

    flash.py --flasher openocd|stlink|pyocd --elf tova_fan.elf --bin tova_fan.bin [--dry-run]

openocd writes the ELF with its board file for the NUCLEO-F4 boards and verifies it; stlink
writes the .bin at the start of flash, 0x08000000; pyocd writes the ELF. Each then resets the
board. The flasher's Debian package is installed when it is missing (with --dry-run it is only
named). Without a probe the flasher's own message explains, and the exit status is its own.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys

FLASH_BASE = "0x08000000"
OPENOCD_BOARD = "board/st_nucleo_f4.cfg"

# flasher: (program, Debian package)
FLASHERS = {
    "openocd": ("openocd", "openocd"),
    "stlink": ("st-flash", "stlink-tools"),
    "pyocd": ("pyocd", "python3-pyocd"),
}


def command(flasher, elf, binary):
    if flasher == "openocd":
        return ["openocd", "-f", OPENOCD_BOARD, "-c", f"program {elf} verify reset exit"]
    if flasher == "stlink":
        return ["st-flash", "--reset", "write", binary, FLASH_BASE]
    return ["pyocd", "flash", elf]  # pyocd knows the board from its ST-LINK


def install(package):
    """apt-get install, as root or through sudo; False when that fails."""
    prefix = [] if os.geteuid() == 0 else ["sudo"]
    print(f"flash: installing Debian package {package}", file=sys.stderr)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for step in (["apt-get", "update", "-qq"], ["apt-get", "install", "-y", "-qq", "--no-install-recommends", package]):
        if subprocess.run(prefix + step, env=env).returncode != 0:
            return False
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--flasher", default="openocd", help="openocd (default), stlink or pyocd")
    parser.add_argument("--elf", required=True, help="the image, tova_fan.elf")
    parser.add_argument("--bin", required=True, help="its raw bytes, tova_fan.bin")
    parser.add_argument("--dry-run", action="store_true", help="print the command instead of running it")
    args = parser.parse_args()
    if args.flasher not in FLASHERS:
        print(f"flash: unknown flasher '{args.flasher}'; FLASHER= takes openocd, stlink or pyocd", file=sys.stderr)
        return 2
    image = args.bin if args.flasher == "stlink" else args.elf
    if not os.path.isfile(image):
        print(f"flash: {image} does not exist; build it with `make firmware`", file=sys.stderr)
        return 2
    program, package = FLASHERS[args.flasher]
    argv = command(args.flasher, os.path.abspath(args.elf), os.path.abspath(args.bin))
    if args.dry_run:
        if shutil.which(program) is None:
            print(f"# would install Debian package {package}")
        print(shlex.join(argv))
        return 0
    if shutil.which(program) is None and not install(package):
        print(f"flash: could not install {package}, which provides {program}", file=sys.stderr)
        return 2
    return subprocess.run(argv).returncode


if __name__ == "__main__":
    sys.exit(main())
