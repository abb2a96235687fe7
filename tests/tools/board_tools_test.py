#!/usr/bin/env python3
"""`make flash` and `make debug` without a board: the command line each flasher gets (program,
image, address), the refusals of an unknown flasher and of a missing image, the GDB server and
gdb commands of `make debug` for the simulated and the real board, and, where OpenOCD is
installed, that the configuration the commands name resolves in it.

    board_tools_test.py --elf tova_fan.elf --bin tova_fan.bin [Commands | OpenOcdConfiguration]
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys
import unittest
from pathlib import Path

FLASH = Path(__file__).resolve().parents[2] / "tools" / "board" / "flash.py"
DEBUG = FLASH.with_name("debug.py")
ELF = BIN = None
SKIPPED = 77  # ctest's SKIP_RETURN_CODE for this file


def flash(*args):
    return subprocess.run([sys.executable, FLASH, "--elf", ELF, "--bin", BIN, *args],
                          capture_output=True, text=True, timeout=60)


def dry_run_command(flasher):
    result = flash("--flasher", flasher, "--dry-run")
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if not line.startswith("#")]
    return shlex.split(lines[-1])


class Commands(unittest.TestCase):
    def test_each_flasher_gets_its_image_and_address(self):
        elf, binary = os.path.abspath(ELF), os.path.abspath(BIN)
        cases = {
            "openocd": ["openocd", "-f", "board/st_nucleo_f4.cfg", "-c", f"program {elf} verify reset exit"],
            "stlink": ["st-flash", "--reset", "write", binary, "0x08000000"],
            "pyocd": ["pyocd", "flash", elf],
        }
        for flasher, expected in cases.items():
            with self.subTest(flasher):
                self.assertEqual(dry_run_command(flasher), expected)

    def test_a_missing_flasher_is_named_with_its_package(self):
        for flasher, program, package in [("openocd", "openocd", "openocd"), ("stlink", "st-flash", "stlink-tools"),
                                          ("pyocd", "pyocd", "python3-pyocd")]:
            if shutil.which(program) is None:
                self.assertIn(f"# would install Debian package {package}", flash("--flasher", flasher, "--dry-run").stdout)

    def test_refusals(self):
        unknown = flash("--flasher", "jtagulator", "--dry-run")
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("unknown flasher 'jtagulator'", unknown.stderr)
        missing = subprocess.run([sys.executable, FLASH, "--elf", "/nonexistent/tova_fan.elf", "--bin", BIN,
                                  "--dry-run"], capture_output=True, text=True, timeout=60)
        self.assertEqual(missing.returncode, 2)
        self.assertIn("/nonexistent/tova_fan.elf does not exist", missing.stderr)


class DebugCommands(unittest.TestCase):
    def test_the_simulated_and_the_real_board(self):
        elf = os.path.abspath(ELF)
        for board, server, gdb in [
            ([], ["/opt/tova-sim", "--gdb", "3333", "--gdb-wait", elf],
             ["gdb-multiarch", elf, "-ex", "target remote 127.0.0.1:3333"]),
            (["--board"], ["openocd", "-f", "board/st_nucleo_f4.cfg", "-c", "gdb_port 3333"],
             ["gdb-multiarch", elf, "-ex", "target extended-remote 127.0.0.1:3333", "-ex", "monitor reset halt"]),
        ]:
            result = subprocess.run([sys.executable, DEBUG, "--elf", ELF, "--sim", "/opt/tova-sim", "--dry-run", *board],
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual([shlex.split(line) for line in result.stdout.splitlines()], [server, gdb])


class OpenOcdConfiguration(unittest.TestCase):
    def test_the_board_file_resolves_in_the_installed_openocd(self):
        argv = dry_run_command("openocd")
        # The same configuration, ended before OpenOCD looks for a probe.
        check = argv[:3] + ["-c", "shutdown"]
        result = subprocess.run(check, capture_output=True, text=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("Can't find", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--elf", required=True)
    parser.add_argument("--bin", required=True)
    args, rest = parser.parse_known_args()
    ELF, BIN = args.elf, args.bin
    if rest[:1] == ["OpenOcdConfiguration"] and shutil.which("openocd") is None:
        print("skipped: openocd is not installed (`make flash` installs it)")
        sys.exit(SKIPPED)
    unittest.main(argv=[sys.argv[0], *rest])
