"""What a run's similarities say: figures before and after a fault, and how soon it showed."""

from dataclasses import dataclass, field
from statistics import mean
from typing import Optional

# The similarity under which a prediction counts as an alarm.
ALARM_BELOW = 50


@dataclass
class Spread:
    count: int
    mean: Optional[float]
    minimum: Optional[int]
    maximum: Optional[int]

    @staticmethod
    def of(values):
        if not values:
            return Spread(0, None, None, None)
        return Spread(len(values), mean(values), min(values), max(values))

    def cell(self):
        if self.count == 0:
            return "—"
        return f"{self.mean:.1f} [{self.minimum}–{self.maximum}]"


@dataclass
class RowFigures:
    """Before: predictions on healthy input after learning; after: from the fault on."""
    name: str
    source: str
    fault: str
    before: list
    after: list
    notes: list = field(default_factory=list)
    dead_sensor_flagged: Optional[str] = None  # only for rows where the sensor fails

    def predictions_to_alarm(self):
        """1-based count of predictions after the fault until the first one below the alarm
        level; None when none falls below it."""
        for position, similarity in enumerate(self.after, start=1):
            if similarity < ALARM_BELOW:
                return position
        return None

    def false_alarms_before(self):
        return sum(1 for similarity in self.before if similarity < ALARM_BELOW)

    def alarm_cell(self):
        if not self.after:
            return "—"
        found = self.predictions_to_alarm()
        return str(found) if found is not None else f"never (of {len(self.after)})"


TABLE_HEADER = (
    "| row | input | fault | before: n | before: mean [min–max] | below 50 before | "
    "after: n | after: mean [min–max] | predictions to < 50 | dead sensor flagged | notes |\n"
    "|---|---|---|---|---|---|---|---|---|---|---|\n"
)


def table_row(row):
    before = Spread.of(row.before)
    after = Spread.of(row.after)
    flagged = row.dead_sensor_flagged if row.dead_sensor_flagged is not None else "n/a"
    notes = "; ".join(row.notes)
    return (f"| {row.name} | {row.source} | {row.fault} | {before.count} | {before.cell()} | "
            f"{row.false_alarms_before() if before.count else '—'} | {after.count} | {after.cell()} | "
            f"{row.alarm_cell()} | {flagged} | {notes} |\n")
