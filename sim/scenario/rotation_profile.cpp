#include "scenario/rotation_profile.h"

#include <algorithm>

namespace sim {

namespace {

// Integral over [0, length] of max(0, start + slope * s): a line that may cross zero once.
double positive_part_integral(double start, double slope, double length) {
  if (slope == 0.0) return start > 0.0 ? start * length : 0.0;
  double crossing = -start / slope;  // where the line meets zero
  if (start >= 0.0) {
    double end = (slope < 0.0 && crossing < length) ? crossing : length;
    return start * end + 0.5 * slope * end * end;
  }
  if (slope < 0.0 || crossing >= length) return 0.0;
  double above = length - crossing;
  return 0.5 * slope * above * above;
}

}  // namespace

double growth(double at_s, double ramp_s, double t_s) {
  if (t_s < at_s) return 0.0;
  if (ramp_s <= 0.0 || t_s >= at_s + ramp_s) return 1.0;
  return (t_s - at_s) / ramp_s;
}

RotationProfile::RotationProfile(const std::vector<Slowdown> &slowdowns) : slowdowns_(slowdowns) {
  std::vector<double> times{0.0};
  for (const Slowdown &slowdown : slowdowns_) {
    times.push_back(slowdown.at_s);
    times.push_back(slowdown.at_s + slowdown.ramp_s);
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());

  // Between two knots every slowdown is a straight line, and a step happens at a knot: the
  // share just after a knot and at the middle of the next span give the span's line.
  double integral = 0.0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    double share = unclamped_share(times[i]);
    double slope = 0.0;
    if (i + 1 < times.size()) {
      double half = 0.5 * (times[i + 1] - times[i]);
      slope = (unclamped_share(times[i] + half) - share) / half;
    }
    knots_.push_back({times[i], share, slope, integral});
    if (i + 1 < times.size()) integral += positive_part_integral(share, slope, times[i + 1] - times[i]);
  }
}

double RotationProfile::unclamped_share(double t_s) const {
  double share = 1.0;
  for (const Slowdown &slowdown : slowdowns_) share -= slowdown.depth * growth(slowdown.at_s, slowdown.ramp_s, t_s);
  return share;
}

double RotationProfile::speed_share(double t_s) const { return std::clamp(unclamped_share(t_s), 0.0, 1.0); }

double RotationProfile::healthy_seconds_turned(double t_s) const {
  if (t_s <= 0.0) return 0.0;
  // The last knot at or before t_s; between knots the share is a straight line.
  auto after = std::upper_bound(knots_.begin(), knots_.end(), t_s,
                                [](double t, const Knot &knot) { return t < knot.t_s; });
  const Knot &knot = *(after - 1);
  return knot.integral + positive_part_integral(knot.share, knot.slope, t_s - knot.t_s);
}

}  // namespace sim
