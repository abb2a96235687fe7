#!/usr/bin/env python3
"""Worst-case stack depth of the firmware, against its stack reserve.

Frame sizes come from gcc's call-graph files (-fcallgraph-info=su, *.ci) for our own code
and, for code compiled without them (newlib, libgcc), from the prologue in the image's
disassembly (push, vpush, sub sp). Call edges come from the disassembly of the linked
image: bl/blx to a symbol, branches to the start of another function (tail calls), and for
an indirect call every function whose address the image holds as data outside the vector
table. A tail call is counted as a call, which can only overstate the depth.

Recursion is counted by its depth bound: a function listed in RECURSION_BOUNDS may stand on
the stack that many times, each time with its frame and whatever it calls between. A cycle
through code compiled here without a bound fails the report, as does a bound whose function
no longer recurses; cycles inside the C library (through its indirect calls) are counted once.

The tick interrupt can arrive at the deepest point of main: its depth adds to main's, with
the exception frame the core stacks (26 words with floating-point context, plus 4 bytes of
alignment). A worst case beyond the stack reserve fails the report, and so the build."""

import argparse
import pathlib
import re
import subprocess
import sys

from elf_image import SHT_NOBITS, ElfImage

EXCEPTION_FRAME_WITH_FP = 26 * 4 + 4

# Recursive functions of the firmware (demangled, without parameters): the most frames of the
# function that one call can nest, and where that bound comes from.
RECURSION_BOUNDS = {
    "tova::merge_sort": (1, "it sorts one axis of DATA_INPUT_USER = 256 samples, a power of two, "
                            "which it merges bottom-up without calling itself (only a stretch of "
                            "another length recurses): 1 frame"),
}

INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
FUNCTION_START = re.compile(r"^([0-9a-f]+) <(.+)>:$")
CALL_TARGET = re.compile(r"<([^>+]+)>")  # a function's start, not a label inside one
BRANCH = re.compile(r"(bl|blx|bx|b)(eq|ne|cs|cc|hs|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?(\.w|\.n)?$")
REGISTER_LIST = re.compile(r"\{([^}]*)\}")
CI_NODE = re.compile(r'node: \{ title: "([^"]+)" label: "[^"]*\\n(\d+) bytes \(([^)]+)\)"')


def register_count(operands):
    """Registers in a list such as {r4, r5, lr} or {d8-d9} or {s16-s19}."""
    match = REGISTER_LIST.search(operands)
    if not match:
        return 0, ""
    count, kind = 0, ""
    for item in match.group(1).split(","):
        item = item.strip()
        kind = item[0]
        if "-" in item:
            first, last = item.split("-")
            count += int(last[1:]) - int(first[1:]) + 1
        else:
            count += 1
    return count, kind


def prologue_bytes(instructions):
    """Stack taken by the first instructions of a function, and whether it is dynamic."""
    total, dynamic = 0, False
    for mnemonic, operands in instructions[:16]:
        if mnemonic in ("push", "push.w") or (mnemonic.startswith("stmdb") and
                                              operands.startswith("sp!")):
            total += 4 * register_count(operands)[0]
        elif mnemonic.startswith("vpush") or (mnemonic.startswith("vstmdb") and
                                              operands.startswith("sp!")):
            count, kind = register_count(operands)
            total += count * (8 if kind == "d" else 4)
        elif mnemonic.startswith("sub") and re.match(r"sp,\s*(sp,\s*)?#", operands):
            total += int(re.search(r"#(\d+)", operands).group(1))
        elif mnemonic.startswith("sub") and operands.startswith("sp,"):
            dynamic = True
        elif mnemonic.startswith("str") and re.search(r"\[sp, #-(\d+)\]!", operands):
            total += int(re.search(r"\[sp, #-(\d+)\]!", operands).group(1))
    return total, dynamic


def disassemble(objdump, elf):
    """Maps each function to its list of (address, mnemonic, operands)."""
    text = subprocess.run([objdump, "-d", "--no-show-raw-insn", elf], check=True,
                          capture_output=True, text=True).stdout
    functions, current = {}, None
    for line in text.splitlines():
        start = FUNCTION_START.match(line)
        if start:
            current = start.group(2)
            functions[current] = []
            continue
        instruction = INSTRUCTION.match(line)
        if instruction and current:
            functions[current].append((int(instruction.group(1), 16), instruction.group(2),
                                       instruction.group(3)))
    return functions


def call_graph_files(directories):
    frames = {}
    for directory in directories:
        for path in pathlib.Path(directory).rglob("*.ci"):
            for title, size, kind in CI_NODE.findall(path.read_text()):
                frames[title] = (int(size), "dynamic" in kind and "bounded" not in kind)
    return frames


def address_taken(image, functions):
    """Functions whose Thumb address appears as a data word outside the vector table."""
    starts = {s.value: s.name for s in image.functions()}
    taken = set()
    vectors = image.section(".isr_vector")
    for s in image.sections:
        if not s.allocated or s.type == SHT_NOBITS or s is vectors:
            continue
        blob = image.data[s.offset:s.offset + s.size]
        for i in range(0, len(blob) - 3, 2):
            word = int.from_bytes(blob[i:i + 4], "little")
            if word & 1 and word in starts:
                taken.add(starts[word])
    return {name for name in taken if name in functions}


class StackModel:
    """functions: name -> [(address, mnemonic, operands)]; frames: name -> (bytes, dynamic)
    from the .ci files; indirect_targets: what an indirect call may reach."""

    def __init__(self, functions, frames, indirect_targets, bounds=None):
        self.functions = functions
        self.frames = frames
        self.indirect_targets = sorted(indirect_targets)
        self.bounds = dict(bounds or {})  # name -> most frames of it on the stack at once
        self.memo = {}
        self.recursion = set()
        self.bounded_recursion = set()
        self.dynamic = set()
        self.estimated = set()

    def frame(self, name):
        if name in self.frames:
            size, dynamic = self.frames[name]
        else:
            size, dynamic = prologue_bytes([(m, o) for _, m, o in self.functions.get(name, [])])
            self.estimated.add(name)
        if dynamic:
            self.dynamic.add(name)
        return size

    def callees(self, name):
        result = set()
        for _, mnemonic, operands in self.functions.get(name, []):
            if not BRANCH.match(mnemonic):
                continue
            target = CALL_TARGET.search(operands)
            if target and target.group(1) in self.functions:
                result.add(target.group(1))
            elif re.fullmatch(r"r\d+|ip", operands.strip()):
                result.update(self.indirect_targets)
        # A branch back into the function itself is a loop unless it is a call.
        if not any(BRANCH.match(m) and m.startswith("bl") and CALL_TARGET.search(o) and
                   CALL_TARGET.search(o).group(1) == name
                   for _, m, o in self.functions.get(name, [])):
            result.discard(name)
        return result

    def depth(self, name, path=()):
        """Worst depth below and including name, and the chain that reaches it."""
        if name in path:
            if name not in self.bounds:
                self.recursion.add(" -> ".join(path[path.index(name):] + (name,)))
                return 0, []
            self.bounded_recursion.add(name)
            if path.count(name) >= self.bounds[name]:
                return 0, []
        # What lies below depends on how deep the bounded recursions on the path already are.
        key = (name, tuple(path.count(bounded) for bounded in sorted(self.bounds)))
        if key in self.memo:
            return self.memo[key]
        worst, chain = 0, []
        for callee in sorted(self.callees(name)):
            d, c = self.depth(callee, path + (name,))
            if d > worst or not chain:
                worst, chain = d, c
        result = (self.frame(name) + worst, [name] + chain)
        self.memo[key] = result
        return result

    def ours(self, cycle):
        return any(n in self.frames for n in cycle.split(" -> "))


def problems(model, total, reserve):
    """What fails the report: a worst case beyond the reserve, recursion through code compiled
    here without a bound, and a bound on a function that does not recurse (or is gone)."""
    found = []
    if total > reserve:
        found.append(f"the worst case of {total} bytes exceeds the {reserve}-byte stack reserve")
    for cycle in sorted(c for c in model.recursion if model.ours(c)):
        found.append(f"recursion without a depth bound: {cycle}; state its bound in RECURSION_BOUNDS")
    for name in sorted(set(model.bounds) - model.bounded_recursion):
        found.append(f"{name} has a depth bound in RECURSION_BOUNDS but does not recurse; remove it")
    return found


def demangler(cxxfilt, names):
    """Maps symbol names to their C++ spelling without the parameter list, for printing."""
    ordered = sorted(names)
    try:
        result = subprocess.run([cxxfilt, "-p"], input="\n".join(ordered), check=True,
                                capture_output=True, text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return lambda name: name
    table = dict(zip(ordered, result))
    return lambda name: table.get(name, name)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("elf")
    parser.add_argument("build_dirs", nargs="+", help="directories searched for *.ci files")
    parser.add_argument("--objdump", default="arm-none-eabi-objdump")
    parser.add_argument("--cxxfilt", default="arm-none-eabi-c++filt")
    parser.add_argument("--reserve", type=int,
                        help="stack bytes reserved (default: the image's _Min_Stack_Size)")
    args = parser.parse_args()

    try:
        image = ElfImage(args.elf)
        functions = disassemble(args.objdump, args.elf)
    except ValueError as error:
        sys.exit(f"stack_report: {error}")
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit(f"stack_report: cannot disassemble {args.elf} with {args.objdump}: {error}")
    if args.reserve is None:
        reserve_symbol = image.symbol("_Min_Stack_Size")
        if reserve_symbol is None:
            sys.exit(f"stack_report: {args.elf} has no _Min_Stack_Size; give --reserve")
        args.reserve = reserve_symbol.value
    readable = demangler(args.cxxfilt, functions)
    bounds = {name: RECURSION_BOUNDS[readable(name)][0] for name in functions
              if readable(name) in RECURSION_BOUNDS}
    model = StackModel(functions, call_graph_files(args.build_dirs),
                       address_taken(image, functions), bounds)
    for root in ("Reset_Handler", "SysTick_Handler"):
        if root not in model.functions:
            sys.exit(f"stack_report: {root} not found in {args.elf}")

    thread, thread_chain = model.depth("Reset_Handler")
    tick, tick_chain = model.depth("SysTick_Handler")
    total = thread + EXCEPTION_FRAME_WITH_FP + tick
    main_depth, _ = model.depth("main")
    # Every function reachable at all, so that a bounded one off the deepest chains counts too.
    for name in sorted(model.functions):
        model.depth(name)

    print(f"stack: main {main_depth} bytes ({thread} from Reset_Handler), "
          f"tick handler {tick} + exception frame {EXCEPTION_FRAME_WITH_FP}; "
          f"worst case {total} of {args.reserve} bytes reserved "
          f"({'fits' if total <= args.reserve else 'EXCEEDS the reserve'})")
    print("  deepest thread chain: " + " -> ".join(
        f"{readable(n)} ({model.frame(n)})" for n in thread_chain))
    print("  below main: " + ", ".join(
        f"{readable(callee)} {model.depth(callee)[0]}" for callee in
        sorted(model.callees("main"), key=lambda c: (-model.depth(c)[0], c))))
    print("  tick chain: " + " -> ".join(f"{readable(n)} ({model.frame(n)})" for n in tick_chain))
    print(f"  {len(model.estimated)} frames read from the disassembly (no .ci); "
          f"indirect calls may reach: {', '.join(model.indirect_targets)}")
    # Cycles through the C library's stdio come from its indirect calls (flush, write) and
    # are listed only as a count; one through our own code is listed in full.
    if model.recursion:
        print(f"  {len(model.recursion)} call cycles in the C library, each counted once")
    for name in sorted(model.bounded_recursion):
        frames, reason = RECURSION_BOUNDS[readable(name)]
        print(f"  recursion: {readable(name)} counted {frames} frames deep of "
              f"{model.frame(name)} bytes, as {reason}")
    for name in sorted(model.dynamic):
        print(f"  dynamic frame, size not bounded: {name}")
    found = problems(model, total, args.reserve)
    for problem in found:
        print(f"stack_report: {problem}", file=sys.stderr)
    if found:
        sys.exit(1)


if __name__ == "__main__":
    main()
