#!/usr/bin/env python3
"""The image carries debug information, and it changes none of the bytes that reach the chip:
a second cross build with TOVA_FIRMWARE_DEBUG_INFO=OFF gives the same .bin and .hex and the same
contents of every loaded section at the same addresses.

    debug_info_test.py SOURCE_DIR ARM_BUILD_DIR WORK_DIR
"""

import subprocess
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
from elf_image import SHT_NOBITS, ElfImage  # noqa: E402

SOURCE = ARM_BUILD = WORK = None


def loaded_sections(path):
    image = ElfImage(path)
    return {s.name: (s.addr, image.data[s.offset:s.offset + s.size] if s.type != SHT_NOBITS else s.size)
            for s in image.sections if s.allocated and s.size}


class DebugInformation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["cmake", "-S", SOURCE, "-B", WORK, "-G", "Ninja",
                        f"-DCMAKE_TOOLCHAIN_FILE={SOURCE}/cmake/arm-none-eabi.cmake",
                        "-DCMAKE_BUILD_TYPE=Release", "-DTOVA_FIRMWARE_DEBUG_INFO=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", WORK, "--target", "tova_fan"], check=True, stdout=subprocess.DEVNULL)

    def test_the_image_describes_our_code_and_the_other_build_does_not(self):
        # The C library brings debug sections of its own; ours name the engine's functions.
        def debug_bytes(path):
            image = ElfImage(path)
            return b"".join(image.data[s.offset:s.offset + s.size]
                            for s in image.sections if s.name.startswith(".debug_"))
        self.assertIn(b"tova_anomalydetection_detect", debug_bytes(f"{ARM_BUILD}/tova_fan.elf"))
        self.assertIn(b"detection.cpp", debug_bytes(f"{ARM_BUILD}/tova_fan.elf"))
        self.assertNotIn(b"tova_anomalydetection_detect", debug_bytes(f"{WORK}/tova_fan.elf"))

    def test_bin_hex_and_loaded_sections_are_byte_identical(self):
        for suffix in (".bin", ".hex"):
            self.assertEqual(Path(f"{ARM_BUILD}/tova_fan{suffix}").read_bytes(),
                             Path(f"{WORK}/tova_fan{suffix}").read_bytes(), suffix)
        with_debug = loaded_sections(f"{ARM_BUILD}/tova_fan.elf")
        without = loaded_sections(f"{WORK}/tova_fan.elf")
        self.assertIn(".text", with_debug)
        self.assertEqual(with_debug.keys(), without.keys())
        for name in with_debug:
            self.assertEqual(with_debug[name], without[name], name)


if __name__ == "__main__":
    SOURCE, ARM_BUILD, WORK = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]])
