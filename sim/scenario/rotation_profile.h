// The fan's speed over a run, as a share of its healthy speed, and the turns it has made.
// Each slowdown removes `depth` of the healthy speed, growing linearly from `at_s` over
// `ramp_s` (at once when 0); slowdowns add up and the speed never goes below a standstill.
// The turns are the exact integral of that piecewise-linear speed, so a waveform driven by
// them keeps its phase through every change of speed instead of jumping.
// Arithmetic is additions, multiplications and divisions only: the same bits on every host.
#pragma once

#include <vector>

namespace sim {

struct Slowdown {
  double at_s;
  double ramp_s;
  double depth;  // share of the healthy speed removed at full strength, 0 to 1
};

// How far a change that starts at `at_s` and grows over `ramp_s` has come at `t_s`: 0 before,
// 1 after, linear in between.
double growth(double at_s, double ramp_s, double t_s);

class RotationProfile {
 public:
  explicit RotationProfile(const std::vector<Slowdown> &slowdowns);

  // Speed at `t_s` as a share of the healthy speed, 0 to 1.
  double speed_share(double t_s) const;
  // Integral of speed_share from 0 to `t_s`: seconds' worth of turns at the healthy speed.
  double healthy_seconds_turned(double t_s) const;

 private:
  struct Knot {
    double t_s;
    double share;     // unclamped 1 - sum of the slowdowns just after t_s
    double slope;     // of the unclamped share up to the next knot; 0 after the last
    double integral;  // healthy_seconds_turned(t_s)
  };

  double unclamped_share(double t_s) const;

  std::vector<Slowdown> slowdowns_;
  std::vector<Knot> knots_;  // at 0 and at every start and end of a ramp, ascending
};

}  // namespace sim
