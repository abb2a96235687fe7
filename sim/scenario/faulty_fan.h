// The fan of a scenario as its housing vibrates, healthy at first and then with the scenario's
// mechanical faults, each from its start time on and growing over its ramp:
//   the rotation harmonics on the two radial axes a quarter turn apart, part of them on the
//   shaft axis, the blade-pass tone on the shaft axis, broadband noise, gravity (as FanModel);
//   imbalance adds to the 1x component, misalignment to 2x (radially and fully along the shaft);
//   bearing wear strikes impulses that ring a housing resonance (sharp, sparse peaks: high
//   kurtosis and crest factor); blade damage slows the rotation and changes the blade-pass tone;
//   a stopping fan spins down; a loose mounting knocks once a turn and rattles at half order.
// Everything driven by the rotation scales with the square of its speed (the forces of an
// unbalanced rotor do), its noise with the speed; the background noise and gravity stay when
// the fan stands still. A function of virtual time and the seed alone, the same bits on every
// host: only additions, multiplications and divisions, the portable sine and the counter noise.
#pragma once

#include <cstdint>
#include <vector>

#include "devices/vibration_source.h"
#include "scenario/rotation_profile.h"
#include "scenario/scenario.h"

namespace sim {

class FaultyFan final : public VibrationSource {
 public:
  FaultyFan(const ScenarioFan &fan, std::vector<MechanicalFault> faults, uint64_t seed);

  Acceleration sample(Picoseconds time) override;

  // Rotation frequency at `t_s`, in Hz.
  double rotation_hz(double t_s) const;

 private:
  // The faults' strength at one instant, summed over faults of a kind.
  struct FaultLevels {
    double extra_1x_g = 0.0;
    double extra_2x_g = 0.0;
    double blade_pass_scale = 1.0;
    double subharmonic_g = 0.0;
  };

  FaultLevels levels_at(double t_s) const;
  // Bearing blows and mounting knocks: ringing responses to impacts at a whole number of
  // `per_turn` impacts since power-on.
  double impacts(double turns, double speed_hz, double per_turn, double strength_g, double ring_hz,
                 double ring_s, uint64_t stream) const;

  ScenarioFan fan_;
  std::vector<MechanicalFault> faults_;
  uint64_t seed_;
  RotationProfile rotation_;
  std::vector<double> harmonic_phase_turns_;  // one per harmonic, at least for 1x and 2x
  double blade_phase_turns_;
  double subharmonic_phase_turns_;
};

}  // namespace sim
