// A healthy fan as its housing vibrates: the rotation frequency with its harmonics in the plane
// of rotation (an imbalance is a rotating force, so the two radial axes see it 90 degrees apart),
// a part of them coupled onto the shaft axis, the blade-pass tone (blade count x rotation
// frequency) along the shaft, broadband noise on every axis, and gravity on the axis the sensor
// is mounted along. Everything is a function of virtual time and the seed alone: the same seed
// gives the same values, to the bit, on every machine.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/vibration_source.h"

namespace sim {

// Defaults: a desk fan on its middle setting, 750 rpm, three blades, with about 0.02 g rms on the
// radial axes and a few mg of noise, the order of magnitude a healthy fan's housing shows in
// recordings; the sensor lies flat, gravity and shaft on Z.
struct FanParameters {
  double rotation_hz = 12.5;
  std::vector<double> harmonic_g = {0.030, 0.010, 0.004};  // amplitude of rotation harmonic 1, 2, 3...
  unsigned blade_count = 3;
  double blade_pass_g = 0.012;     // amplitude along the shaft at blade_count x rotation_hz
  double axial_coupling = 0.3;     // fraction of the radial harmonics also felt along the shaft
  double noise_rms_g = 0.004;      // broadband, independent per axis
  Axis shaft_axis = Axis::kZ;      // the other two axes are radial
  Axis gravity_axis = Axis::kZ;
  double gravity_g = 1.0;          // negative when the axis points up
  uint64_t seed = 1;
};

class FanModel final : public VibrationSource {
 public:
  explicit FanModel(FanParameters parameters = {});

  Acceleration sample(Picoseconds time) override;
  const FanParameters &parameters() const { return parameters_; }

 private:
  FanParameters parameters_;
  std::vector<double> harmonic_phase_turns_;  // drawn from the seed, one per harmonic
  double blade_phase_turns_;
};

}  // namespace sim
