"""The stack analysis of tools/stack_report.py on small hand-made call graphs: frame sizes
read from prologues, depths along calls, tail calls and indirect calls, recursion counted by
its bound, and what fails the report."""

import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))

from stack_report import StackModel, problems, prologue_bytes  # noqa: E402


def code(*lines):
    """Instructions as objdump prints them: 'mnemonic operands'."""
    result = []
    for i, line in enumerate(lines):
        mnemonic, _, operands = line.partition(" ")
        result.append((0x08000000 + 2 * i, mnemonic, operands))
    return result


class PrologueTest(unittest.TestCase):
    def test_frames_from_pushes_and_stack_adjustments(self):
        cases = [
            (["push {r4, lr}"], 8, False),
            (["push {r4, r5, r6, r7, lr}", "sub sp, #20"], 40, False),
            (["stmdb sp!, {r4, r5, r6, r7, r8, r9, sl, fp, lr}", "vpush {d8-d9}",
              "sub.w sp, sp, #1024"], 36 + 16 + 1024, False),
            (["vpush {s16-s19}"], 16, False),
            (["str.w lr, [sp, #-4]!", "subw sp, sp, #1028"], 4 + 1028, False),
            (["push {r7, lr}", "sub sp, r3"], 8, True),
            (["movs r0, #0", "bx lr"], 0, False),
        ]
        for lines, size, dynamic in cases:
            with self.subTest(lines=lines):
                parsed = [(m, o) for _, m, o in code(*lines)]
                self.assertEqual(prologue_bytes(parsed), (size, dynamic))


class DepthTest(unittest.TestCase):
    def test_deepest_chain_counts_direct_tail_and_indirect_calls(self):
        functions = {
            "main": code("push {r4, lr}", "bl 8000100 <leaf>", "bl 8000200 <outer>",
                         "beq.n 8000010 <main+0x10>"),
            "outer": code("push {r4, r5, r6, lr}", "blx r3"),
            "leaf": code("sub sp, #40", "bx lr"),  # shallower than outer's chain (44)
            "callback": code("push {r3, lr}", "b.w 8000300 <helper>"),
            "helper": code("push {r4, r5, r6, r7, lr}", "bx lr"),
        }
        model = StackModel(functions, {"main": (24, False)}, ["callback"])
        depth, chain = model.depth("main")
        # main's frame from its .ci entry (24), then outer (16), callback (8), helper (20).
        self.assertEqual(chain, ["main", "outer", "callback", "helper"])
        self.assertEqual(depth, 24 + 16 + 8 + 20)
        self.assertFalse(model.recursion)

    def test_recursion_is_reported_and_counted_once(self):
        functions = {
            "a": code("push {r4, lr}", "bl 8000100 <b>"),
            "b": code("push {r4, r5, r6, lr}", "bl 8000000 <a>"),
        }
        model = StackModel(functions, {}, [])
        depth, _ = model.depth("a")
        self.assertEqual(depth, 8 + 16)
        self.assertEqual(model.recursion, {"a -> b -> a"})


class BoundedRecursionTest(unittest.TestCase):
    # sort calls itself (a merge sort), and at the deepest level a leaf; a loop back to its
    # own start (b.n) is no call.
    FUNCTIONS = {
        "main": code("push {r4, lr}", "bl 8000100 <sort>"),
        "sort": code("push {r4, r5, r6, lr}", "bl 8000100 <sort>", "bl 8000200 <merge>",
                     "b.n 8000100 <sort>"),
        "merge": code("push {r3, lr}", "bx lr"),
        "loop": code("push {r4, lr}", "b.n 8000300 <loop>"),
    }

    def test_direct_recursion_counts_its_frame_as_often_as_its_bound(self):
        # Before, a call to itself was dropped and the sort counted once: 8 + 16 + 8.
        model = StackModel(self.FUNCTIONS, {"sort": (16, False)}, [], {"sort": 8})
        depth, chain = model.depth("main")
        self.assertEqual(depth, 8 + 8 * 16 + 8)
        self.assertEqual(chain, ["main"] + ["sort"] * 8 + ["merge"])
        self.assertEqual(problems(model, depth, 1024), [])

    def test_unbounded_or_stale_recursion_and_a_worst_case_beyond_the_reserve_fail(self):
        model = StackModel(self.FUNCTIONS, {"sort": (16, False)}, [], {"loop": 3})
        depth, _ = model.depth("main")
        model.depth("loop")
        self.assertEqual(model.recursion, {"sort -> sort"})
        found = problems(model, depth, depth - 1)
        self.assertEqual(len(found), 3, found)
        self.assertIn(f"the worst case of {depth} bytes exceeds the {depth - 1}-byte stack reserve",
                      found[0])
        self.assertIn("recursion without a depth bound: sort -> sort", found[1])
        self.assertIn("loop has a depth bound in RECURSION_BOUNDS but does not recurse", found[2])


if __name__ == "__main__":
    unittest.main()
