"""The report's figures, drawn with matplotlib: similarity over a run, and the amplitude
spectra of the three axes before and after the fault."""

import matplotlib

matplotlib.use("Agg")  # files only, no display
import matplotlib.pyplot as pyplot
import numpy

from similarity_summary import ALARM_BELOW

AXES = ("x", "y", "z")


def similarity_plot(path, title, similarities, fault_at=None, timing=None):
    """`similarities` in console order; `fault_at` is the position of the first prediction
    made after the fault began. With `timing` (simulated_runs.Timing) the x axis is virtual
    seconds, the fault window is marked at both ends and lost or garbled lines are shown."""
    figure, axes = pyplot.subplots(figsize=(8, 3))
    x = timing.seconds if timing else range(len(similarities))
    axes.plot(x, similarities, marker=".", linewidth=1)
    axes.axhline(ALARM_BELOW, color="grey", linestyle="--", linewidth=0.8, label=f"alarm below {ALARM_BELOW}")
    if timing:
        start, end = timing.fault_window
        if start is not None:
            axes.axvline(start, color="red", linewidth=1, label="fault begins")
        if end is not None:
            axes.axvline(end, color="red", linestyle=":", linewidth=1, label="fault ends")
        if timing.garbled:
            axes.plot(timing.garbled, [-2] * len(timing.garbled), "x", color="purple", label="garbled line")
        if timing.lost:
            axes.plot(timing.lost, [103] * len(timing.lost), "v", color="orange",
                      label="prediction(s) lost before this")
        axes.set_xlabel("virtual seconds (when the line left the UART)")
    elif fault_at is not None:
        axes.axvline(fault_at - 0.5, color="red", linewidth=1, label="fault begins")
    if not timing:
        axes.set_xlabel("prediction (in console order)")
    axes.set_ylim(-5, 105)
    axes.set_ylabel("similarity")
    axes.set_title(title)
    axes.legend(loc="lower left", fontsize="small")
    figure.tight_layout()
    figure.savefig(path, dpi=90)
    pyplot.close(figure)


def mean_amplitude_spectrum(buffers):
    """Mean over buffers (buffers x samples x 3 axes, in g) of each axis's one-sided amplitude
    spectrum, the buffer's mean taken out first."""
    centred = buffers - buffers.mean(axis=1, keepdims=True)
    samples = buffers.shape[1]
    amplitude = numpy.abs(numpy.fft.rfft(centred, axis=1)) * 2.0 / samples
    return amplitude.mean(axis=0)


def spectrum_plot(path, title, before, after, rate_hz=None):
    """`before`, `after`: arrays of buffers x samples x 3 axes in g (either may be empty).
    Without a sampling rate the frequency axis is in cycles per buffer."""
    figure, panels = pyplot.subplots(1, 3, figsize=(12, 3.2), sharey=True)
    for label, buffers in (("before", before), ("after", after)):
        if buffers is None or len(buffers) == 0:
            continue
        # Bin 0 is the mean, taken out: nothing to draw on a log scale.
        spectrum = mean_amplitude_spectrum(buffers)[1:]
        bins = numpy.arange(1, spectrum.shape[0] + 1)
        frequency = bins * rate_hz / buffers.shape[1] if rate_hz else bins
        for axis, panel in enumerate(panels):
            panel.plot(frequency, spectrum[:, axis], linewidth=0.9, label=f"{label} ({len(buffers)} buffers)")
    for axis, panel in enumerate(panels):
        panel.set_title(f"{title}: {AXES[axis]}", fontsize="small")
        panel.set_xlabel("Hz" if rate_hz else "cycles per buffer")
        panel.set_yscale("log")
        panel.legend(fontsize="x-small")
    panels[0].set_ylabel("amplitude (g)")
    figure.tight_layout()
    figure.savefig(path, dpi=90)
    pyplot.close(figure)
