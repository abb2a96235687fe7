"""Sections and symbols of a 32-bit little-endian ELF image, read with the standard library
only, for the firmware's post-link reports."""

import struct
from dataclasses import dataclass

SHT_NOBITS = 8
SHT_SYMTAB = 2
SHF_ALLOC = 0x2
STT_FUNC = 2


@dataclass
class Section:
    name: str
    type: int
    flags: int
    addr: int
    offset: int
    size: int

    @property
    def allocated(self):
        return bool(self.flags & SHF_ALLOC)


@dataclass
class Symbol:
    name: str
    value: int
    size: int
    kind: int  # STT_*
    section_index: int


class ElfImage:
    """Raises ValueError, naming the file, when it cannot be read or is not such an image."""

    def __init__(self, path):
        try:
            with open(path, "rb") as f:
                self.data = f.read()
        except OSError as error:
            raise ValueError(f"{path}: cannot read ({error.strerror})") from error
        if self.data[:4] != b"\x7fELF" or self.data[4:5] != b"\x01" or self.data[5:6] != b"\x01":
            raise ValueError(f"{path}: not a 32-bit little-endian ELF file")
        try:
            self._parse()
        except (struct.error, IndexError, ValueError) as error:
            raise ValueError(f"{path}: damaged ELF file ({error})") from error

    def _parse(self):
        (self.phoff, self.shoff) = struct.unpack_from("<II", self.data, 28)
        (self.phentsize, self.phnum, shentsize, shnum, shstrndx) = struct.unpack_from(
            "<HHHHH", self.data, 42)
        raw = [struct.unpack_from("<IIIIIIIIII", self.data, self.shoff + i * shentsize)
               for i in range(shnum)]
        names = raw[shstrndx]
        self.sections = [Section(self._string(names[4], r[0]), r[1], r[2], r[3], r[4], r[5])
                         for r in raw]
        self._raw_sections = raw
        self.symbols = self._read_symbols()

    def _string(self, table_offset, index):
        end = self.data.index(b"\0", table_offset + index)
        return self.data[table_offset + index:end].decode()

    def _read_symbols(self):
        for r in self._raw_sections:
            if r[1] != SHT_SYMTAB:
                continue
            strtab_offset = self._raw_sections[r[6]][4]
            symbols = []
            for i in range(r[5] // 16):
                name, value, size, info, _, shndx = struct.unpack_from(
                    "<IIIBBH", self.data, r[4] + i * 16)
                symbols.append(Symbol(self._string(strtab_offset, name), value, size,
                                      info & 0xF, shndx))
            return symbols
        return []

    def section(self, name):
        return next((s for s in self.sections if s.name == name), None)

    def symbol(self, name):
        return next((s for s in self.symbols if s.name == name), None)

    def functions(self):
        return [s for s in self.symbols if s.kind == STT_FUNC and s.size > 0]

    def load_addresses(self):
        """Maps each allocated section with contents to its load address (LMA)."""
        result = {}
        for i in range(self.phnum):
            p_type, p_offset, p_vaddr, p_paddr, p_filesz = struct.unpack_from(
                "<IIIII", self.data, self.phoff + i * self.phentsize)
            if p_type != 1:
                continue
            for s in self.sections:
                if s.allocated and s.type != SHT_NOBITS and s.size and \
                        p_offset <= s.offset < p_offset + p_filesz:
                    result[s.name] = p_paddr + (s.offset - p_offset)
        return result
