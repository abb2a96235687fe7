"""The detection report's reading of a console and its figures: line kinds, lost prediction
lines, the unfinished last line, and the count of predictions until the first alarm."""

import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools" / "report"))

from similarity_summary import RowFigures, Spread  # noqa: E402
from simulated_runs import Console  # noqa: E402

CONSOLE = (
    "Hello World !!!\r\n"
    "Learning process (0)\r\n"
    "Prediction process (0), similarity (100)\r\n"
    "Prediction process (1), similarity (98)\r\n"
    "PrPrediction process (4), similarity (40)\r\n"   # a stalled UART ran a fragment into a line
    "Prediction process (5), similarity (30)\r\n"
    "Hello World !!!\r\n"                             # a reset: the counter starts again
    "Error: who_am_i not recognized (6b)\r\n"
    "Prediction process (0), similarity (100)\r\n"
    "Prediction proc"                                 # the run stopped mid-line
)


class ConsoleReading(unittest.TestCase):
    def test_kinds_similarities_and_lost_lines(self):
        console = Console.of(CONSOLE)
        self.assertEqual(console.kinds, ["greeting", "learning", "prediction", "prediction", "garbled", "prediction",
                                         "greeting", "identity error", "prediction"])
        self.assertEqual(console.similarities, [(2, 100), (3, 98), (5, 30), (8, 100)])
        self.assertEqual(console.missing_predictions, 3)  # 2, 3 and 4 never arrived whole
        self.assertEqual(console.count("greeting", 1), 1)


class Figures(unittest.TestCase):
    def test_predictions_to_alarm(self):
        cases = [
            ([100, 60, 49, 10], 3, "3"),
            ([10], 1, "1"),
            ([50, 100], None, "never (of 2)"),
            ([], None, "—"),
        ]
        for after, found, cell in cases:
            with self.subTest(after=after):
                row = RowFigures("r", "s", "f", before=[100], after=after)
                self.assertEqual(row.predictions_to_alarm(), found)
                self.assertEqual(row.alarm_cell(), cell)

    def test_spread(self):
        self.assertEqual(Spread.of([100, 90, 20]).cell(), "70.0 [20–100]")
        self.assertEqual(Spread.of([]).cell(), "—")


if __name__ == "__main__":
    unittest.main()
