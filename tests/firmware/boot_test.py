#!/usr/bin/env python3
"""Start-up of the firmware image on QEMU's Cortex-M4F board with STM32F4 memory (flash at
0x08000000, RAM at 0x20000000): RAM is filled with patterns before reset, then, once the
image has stopped, the test reads back what Reset_Handler and SystemInit left.

QEMU does not model this chip's clock controller, so the clock set-up times out and the
image stops in Error_Handler before the engine or the sampling run: whatever RAM holds
then was put there by start-up and the first bring-up steps alone.

usage: boot_test.py <qemu-system-arm> <tova_fan.elf>"""

import pathlib
import re
import subprocess
import sys
import time
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from elf_image import ElfImage  # noqa: E402

QEMU, ELF = (sys.argv[1], sys.argv[2]) if len(sys.argv) == 3 else (None, None)
PATTERN = 0xDEADBEEF
CPACR = 0xE000ED88
MEMORY_LINE = re.compile(r"^([0-9a-f]{16}): (0x[0-9a-f]{8})", re.MULTILINE)


def boot(image, preload, reads, seconds=1.5):
    """Runs the image with `preload` (address -> word) in RAM before reset; returns the
    words at `reads` and the program counter once `seconds` have passed."""
    loaders = []
    for address, word in preload.items():
        loaders += ["-device", f"loader,addr={address:#x},data={word:#x},data-len=4"]
    qemu = subprocess.Popen(
        [QEMU, "-M", "netduinoplus2", "-kernel", ELF, "-display", "none", "-serial", "null",
         "-monitor", "stdio", *loaders],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    time.sleep(seconds)
    commands = "stop\n" + "".join(f"xp /1wx {a:#x}\n" for a in reads) + "info registers\nquit\n"
    output, _ = qemu.communicate(commands, timeout=30)
    words = {int(a, 16): int(v, 16) for a, v in MEMORY_LINE.findall(output)}
    pc = re.search(r"R15=([0-9a-f]{8})", output)
    return words, int(pc.group(1), 16) if pc else None


class StartUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.image = ElfImage(ELF)

    def address(self, name):
        symbol = self.image.symbol(name)
        self.assertIsNotNone(symbol, name)
        return symbol.value

    def test_ram_is_prepared_and_the_knowledge_section_left_alone(self):
        tova = self.image.section(".tova")
        bss_first, bss_last = self.address("_sbss"), self.address("_ebss") - 4
        buffer = self.address("input_user_buffer")
        # Initialised data; the clock set-up stops before it could change SystemCoreClock.
        data_words = {
            self.address("SystemCoreClock"): 16000000,
            self.address("_ZN4tova11sensitivityE"): 0x3F800000,  # 1.0f
        }
        tova_words = [tova.addr, tova.addr + tova.size - 4]
        preload = {a: PATTERN for a in [bss_first, bss_last, buffer, *tova_words, *data_words]}
        stop = self.image.symbol("Error_Handler")
        stopped = range(stop.value & ~1, (stop.value & ~1) + stop.size)
        # A loaded machine may take longer to get there: look again after a longer run.
        for seconds in (1.5, 4, 10):
            words, pc = boot(self.image, preload, [CPACR, *preload], seconds)
            if pc in stopped:
                break
        self.assertIsNotNone(pc, "no register dump from QEMU")
        self.assertIn(pc, stopped, f"expected to stop in Error_Handler, pc {pc:#x}")
        self.assertEqual(words[CPACR] & 0x00F00000, 0x00F00000, "CP10/CP11 full access")
        for address in (bss_first, bss_last, buffer):
            self.assertEqual(words[address], 0, f".bss word {address:#x} not zeroed")
        for address in tova_words:
            self.assertEqual(words[address], PATTERN, f".tova word {address:#x} was touched")
        for address, expected in data_words.items():
            self.assertEqual(words[address], expected, f".data word {address:#x} not copied")


if __name__ == "__main__":
    if QEMU is None:
        sys.exit(__doc__.splitlines()[-1])
    unittest.main(argv=sys.argv[:1])
