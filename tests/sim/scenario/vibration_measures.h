// Measures of a vibration source over a window, for checking what a fault does to it: the
// amplitude of one frequency, moments and peaks of one axis, as a sensor sampling at a fixed
// rate would see them.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

#include "devices/vibration_source.h"

namespace sim::test {

inline constexpr double kSensorRateHz = 208.0;  // the accelerometer's rate as the firmware sets it

// `count` samples of `axis`, taken at `rate_hz` from `start_s` on.
inline std::vector<double> sample_axis(VibrationSource &source, Axis axis, double start_s, std::size_t count,
                                       double rate_hz = kSensorRateHz) {
  std::vector<double> values;
  for (std::size_t i = 0; i < count; ++i) {
    double t_s = start_s + static_cast<double>(i) / rate_hz;
    values.push_back(source.sample(static_cast<Picoseconds>(std::llround(t_s * 1e12)))[static_cast<std::size_t>(axis)]);
  }
  return values;
}

// Amplitude of the component at `hz` in `seconds` of `axis` from `start_s`, sampled at 1 kHz;
// exact for a sine when the window holds a whole number of its periods.
inline double amplitude_at(VibrationSource &source, Axis axis, double hz, double start_s, double seconds) {
  constexpr double kRateHz = 1000.0;
  auto count = static_cast<std::size_t>(std::llround(seconds * kRateHz));
  std::vector<double> values = sample_axis(source, axis, start_s, count, kRateHz);
  std::complex<double> sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    double t_s = start_s + static_cast<double>(i) / kRateHz;
    sum += values[i] * std::polar(1.0, -2.0 * std::numbers::pi * hz * t_s);
  }
  return 2.0 * std::abs(sum) / static_cast<double>(count);
}

struct Moments {
  double mean;
  double rms_ac;        // about the mean
  double kurtosis;      // excess
  double crest_factor;  // largest deviation from the mean over rms_ac
  double largest_magnitude;
};

inline Moments moments_of(const std::vector<double> &values) {
  double n = static_cast<double>(values.size());
  double mean = 0.0;
  for (double v : values) mean += v / n;
  double m2 = 0.0, m4 = 0.0, peak = 0.0, largest = 0.0;
  for (double v : values) {
    double d = v - mean;
    m2 += d * d / n;
    m4 += d * d * d * d / n;
    peak = std::max(peak, std::abs(d));
    largest = std::max(largest, std::abs(v));
  }
  return {mean, std::sqrt(m2), m4 / (m2 * m2) - 3.0, peak / std::sqrt(m2), largest};
}

}  // namespace sim::test
