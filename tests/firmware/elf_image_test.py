"""The post-link reports' ELF reader on files it must refuse: each refusal is a ValueError
that names the file and says what is wrong, never a traceback from deep inside."""

import pathlib
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from elf_image import ElfImage  # noqa: E402


def elf_header(shoff, shnum):
    """A 52-byte ELF32 little-endian header whose section table lies at shoff."""
    ident = b"\x7fELF\x01\x01\x01" + bytes(9)
    return ident + struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0, 0, shoff, 0, 52, 32, 0, 40,
                               shnum, 0)


class Refusals(unittest.TestCase):
    def test_unusable_files_are_refused_with_the_file_named(self):
        cases = [
            ("missing", None, "cannot read"),
            ("empty", b"", "not a 32-bit little-endian ELF file"),
            ("text", b"not an image at all\n", "not a 32-bit little-endian ELF file"),
            ("64-bit", b"\x7fELF\x02\x01" + bytes(58), "not a 32-bit little-endian ELF file"),
            ("big-endian", b"\x7fELF\x01\x02" + bytes(46), "not a 32-bit little-endian ELF file"),
            ("section table past the end", elf_header(4096, 3), "damaged ELF file"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            for name, contents, message in cases:
                with self.subTest(name):
                    path = pathlib.Path(folder) / f"{name}.elf"
                    if contents is not None:
                        path.write_bytes(contents)
                    with self.assertRaises(ValueError) as caught:
                        ElfImage(str(path))
                    self.assertIn(str(path), str(caught.exception))
                    self.assertIn(message, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
