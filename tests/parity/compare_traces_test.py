#!/usr/bin/env python3
"""The trace comparison itself: it must see a single flipped bit, and only NaN may differ."""

import contextlib
import io
import unittest

from compare_traces import compare

LINE = "3 detect 7 result=0 similarity=59 mean_avg_deviation=0x3f800000 feature_vector[0]={}"


class CompareTraces(unittest.TestCase):
    def check(self, host, target):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            result = compare(host, target)
        return result, printed.getvalue()

    def test_identical_traces_agree(self):
        lines = [LINE.format("0x40490fdb"), LINE.format("0x00000000")]
        self.assertEqual(self.check(lines, list(lines)), ((2, 0, 0), ""))

    def test_one_flipped_bit_is_reported_with_call_field_and_both_patterns(self):
        (calls, fields, bits), printed = self.check([LINE.format("0x40490fdb")],
                                                    [LINE.format("0x40490fda")])
        self.assertEqual((calls, fields, bits), (1, 1, 1))
        self.assertEqual(printed, "call '3 detect 7': feature_vector[0]: "
                                  "host 0x40490fdb, target 0x40490fda\n")

    def test_any_nan_equals_any_nan_but_not_a_number(self):
        cases = [("0xffc00000", "0x7fc00000", 0), ("0x7f800001", "0xffffffff", 0),
                 ("0x7fc00000", "0x7f800000", 1),   # NaN against +infinity
                 ("0x80000000", "0x00000000", 1)]   # -0 against +0
        for host, target, differing in cases:
            with self.subTest(host=host, target=target):
                (_, fields, _), _ = self.check([LINE.format(host)], [LINE.format(target)])
                self.assertEqual(fields, differing)

    def test_integer_fields_missing_fields_and_missing_lines_differ(self):
        host = [LINE.format("0x0"), LINE.format("0x0")]
        (_, fields, _), printed = self.check(host, [host[0].replace("similarity=59", "similarity=60")])
        self.assertEqual(fields, 2)
        self.assertIn("host traced 2 operations, target 1", printed)
        (_, fields, _), printed = self.check([host[0]], [host[0].replace(" result=0", "")])
        self.assertEqual(fields, 1)
        self.assertIn("result: host 0, target (absent)", printed)


if __name__ == "__main__":
    unittest.main()
