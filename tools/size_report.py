#!/usr/bin/env python3
"""Prints what the firmware image takes of the STM32F401RE's flash and RAM: run after the
link. Flash holds the code, the constants and the load image of .data; RAM holds .data,
the knowledge section .tova and .bss, and above them the heap and stack reserves."""

import sys

from elf_image import SHT_NOBITS, ElfImage

FLASH = (0x08000000, 512 * 1024)
RAM = (0x20000000, 96 * 1024)


def within(region, address):
    return region[0] <= address < region[0] + region[1]


def percent(used, region):
    return f"{used} of {region[1]} bytes ({100.0 * used / region[1]:.1f} %)"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: size_report.py <image.elf>")
    try:
        image = ElfImage(sys.argv[1])
    except ValueError as error:
        sys.exit(f"size_report: {error}")
    loads = image.load_addresses()
    allocated = [s for s in image.sections if s.allocated and s.size]

    flash = sum(s.size for s in allocated
                if s.type != SHT_NOBITS and within(FLASH, loads.get(s.name, s.addr)))
    static_ram = [s for s in allocated if within(RAM, s.addr) and s.name != "._user_heap_stack"]
    ram = sum(s.size for s in static_ram)

    def absolute(name):
        symbol = image.symbol(name)
        return symbol.value if symbol else 0

    heap, stack = absolute("_Min_Heap_Size"), absolute("_Min_Stack_Size")
    print(f"{sys.argv[1]}:")
    print(f"  flash  {percent(flash, FLASH)}")
    print(f"  RAM    {percent(ram, RAM)} static, "
          + ", ".join(f"{s.name} {s.size}" for s in static_ram))
    print(f"  reserve: heap {heap}, stack {stack}; "
          f"RAM left above the reserves {RAM[1] - ram - heap - stack} bytes")


if __name__ == "__main__":
    main()
