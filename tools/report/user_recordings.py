"""A folder of the user's own recordings through `tova evaluate`: learn on the first buffers of
the first file (by name), score every file, and plot similarity against seconds."""

import json
import subprocess
from pathlib import Path

RECORDING_SUFFIXES = (".csv", ".f32")


def recordings_in(folder):
    """The folder's recordings in name order; the first is the one learnt from."""
    folder = Path(folder)
    if not folder.is_dir():
        raise ValueError(f"{folder} is not a folder")
    files = sorted(p for p in folder.iterdir() if p.is_file() and p.suffix.lower() in RECORDING_SUFFIXES)
    if not files:
        raise ValueError(f"no recordings (*.csv, *.f32) in {folder}")
    return files


def evaluate(tova, files, learn, plot_path):
    """Per-file figures from `tova evaluate` (its JSON objects, without the summary); the plot
    is written to plot_path."""
    command = [str(tova), "evaluate", "--learn", str(learn), "--output", "json", "--plot", str(plot_path),
               *map(str, files)]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {result.stderr.strip()}")
    objects = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    return [o for o in objects if not o.get("summary")]


TABLE_HEADER = ("| file | role | buffers | mean similarity | min | alarm rate | first alarm (s) | notes |\n"
                "|---|---|---|---|---|---|---|---|\n")


def table_row(score):
    role = "learnt from, then scored" if score["label"] == "learning" else "scored"
    first = "never" if score.get("first_alarm_s") is None else f"{score['first_alarm_s']:.2f}"
    notes = [f"rate {score['rate_hz']:g} Hz from {score['rate_from']}"]
    if score.get("refused"):
        notes.append(f"{score['refused']} buffers refused")
    if score.get("dropped_samples"):
        notes.append(f"{score['dropped_samples']} samples after the last whole buffer left out")
    if score.get("mean_similarity") is None:
        mean, least, rate = "—", "—", "—"
    else:
        mean, least = f"{score['mean_similarity']:.1f}", str(score["min_similarity"])
        rate = f"{100 * score['alarm_rate']:.1f} %"
    return (f"| {Path(score['file']).name} | {role} | {score['buffers']} | {mean} | {least} | {rate} | {first} | "
            f"{'; '.join(notes)} |\n")
