#include "scenario/faulty_fan.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "devices/noise.h"
#include "devices/portable_sine.h"

namespace sim {

namespace {

// Noise streams of the seed: fan noise per axis, background noise per axis, then phases, then
// the strengths of the impacts of each fault.
constexpr uint64_t kFanNoiseStream = 0;
constexpr uint64_t kBackgroundNoiseStream = 3;
constexpr uint64_t kSubharmonicPhaseStream = 14;
constexpr uint64_t kBladePhaseStream = 15;
constexpr uint64_t kHarmonicPhaseStream = 16;
constexpr uint64_t kImpactStrengthStream = 1024;

// A loose part knocking on its mount rings the mount's own resonance, low and short.
constexpr double kKnockRingHz = 55.0;
constexpr double kKnockRingS = 0.02;
// The mounting takes a knock along the shaft and half of it across.
constexpr double kKnockRadialShare = 0.5;
// A bearing's blows reach the housing across the shaft, and half of that along it.
constexpr double kBearingAxialShare = 0.5;

std::size_t index(Axis axis) { return static_cast<std::size_t>(axis); }

// The response of a resonance struck `elapsed_s` ago: a sine at `ring_hz` under an envelope
// that falls from 1 to 0 over `ring_s` along a parabola (no exponential: the same bits on
// every host).
double ring_down(double elapsed_s, double ring_hz, double ring_s) {
  if (elapsed_s < 0.0 || elapsed_s >= ring_s) return 0.0;
  double remaining = 1.0 - elapsed_s / ring_s;
  return remaining * remaining * sine_of_turns(ring_hz * elapsed_s);
}

std::vector<Slowdown> slowdowns_of(const std::vector<MechanicalFault> &faults) {
  std::vector<Slowdown> slowdowns;
  for (const MechanicalFault &fault : faults) {
    if (const auto *damage = std::get_if<BladeDamage>(&fault.kind)) {
      slowdowns.push_back({fault.at_s, fault.ramp_s, 1.0 - damage->speed_factor});
    } else if (std::holds_alternative<FanStopped>(fault.kind)) {
      slowdowns.push_back({fault.at_s, fault.ramp_s, 1.0});
    }
  }
  return slowdowns;
}

}  // namespace

FaultyFan::FaultyFan(const ScenarioFan &fan, std::vector<MechanicalFault> faults, uint64_t seed)
    : fan_(fan), faults_(std::move(faults)), seed_(seed), rotation_(slowdowns_of(faults_)) {
  GaussianNoise draw(seed_);
  std::size_t harmonics = std::max<std::size_t>(fan_.fan.harmonic_g.size(), 2);
  for (std::size_t k = 0; k < harmonics; ++k) harmonic_phase_turns_.push_back(draw.uniform(kHarmonicPhaseStream + k, 0));
  blade_phase_turns_ = draw.uniform(kBladePhaseStream, 0);
  subharmonic_phase_turns_ = draw.uniform(kSubharmonicPhaseStream, 0);
}

double FaultyFan::rotation_hz(double t_s) const { return fan_.fan.rotation_hz * rotation_.speed_share(t_s); }

FaultyFan::FaultLevels FaultyFan::levels_at(double t_s) const {
  FaultLevels levels;
  for (const MechanicalFault &fault : faults_) {
    double strength = growth(fault.at_s, fault.ramp_s, t_s);
    if (const auto *imbalance = std::get_if<Imbalance>(&fault.kind)) {
      levels.extra_1x_g += strength * imbalance->amplitude_g;
    } else if (const auto *misalignment = std::get_if<Misalignment>(&fault.kind)) {
      levels.extra_2x_g += strength * misalignment->amplitude_g;
    } else if (const auto *damage = std::get_if<BladeDamage>(&fault.kind)) {
      levels.blade_pass_scale += strength * (damage->blade_pass_factor - 1.0);
    } else if (const auto *mounting = std::get_if<LooseMounting>(&fault.kind)) {
      levels.subharmonic_g += strength * mounting->subharmonic_g;
    }
  }
  levels.blade_pass_scale = std::max(levels.blade_pass_scale, 0.0);
  return levels;
}

double FaultyFan::impacts(double turns, double speed_hz, double per_turn, double strength_g, double ring_hz,
                          double ring_s, uint64_t stream) const {
  if (speed_hz <= 0.0 || strength_g == 0.0) return 0.0;
  double impacts_so_far = turns * per_turn;
  double last_impact = std::floor(impacts_so_far);
  // Time since the last impact at the present speed; the ring is far shorter than the time
  // over which the speed changes, so the speed of this instant serves.
  double elapsed_s = (impacts_so_far - last_impact) / (speed_hz * per_turn);
  // No two blows are alike: each takes a strength from half to one and a half times nominal.
  double variation = 0.5 + GaussianNoise(seed_).uniform(stream, static_cast<uint64_t>(last_impact));
  return strength_g * variation * ring_down(elapsed_s, ring_hz, ring_s);
}

Acceleration FaultyFan::sample(Picoseconds time) {
  const FanParameters &p = fan_.fan;
  double t_s = static_cast<double>(time) / static_cast<double>(kPsPerSecond);
  double speed = rotation_.speed_share(t_s);
  double force = speed * speed;
  double turns = p.rotation_hz * rotation_.healthy_seconds_turned(t_s);
  double speed_hz = p.rotation_hz * speed;
  FaultLevels levels = levels_at(t_s);

  std::size_t shaft = index(p.shaft_axis);
  std::size_t radial_a = (shaft + 1) % 3;
  std::size_t radial_b = (shaft + 2) % 3;
  Acceleration a{};
  auto add_radial = [&](double amplitude_g, double phase_turns) {
    a[radial_a] += amplitude_g * sine_of_turns(phase_turns + 0.25);
    a[radial_b] += amplitude_g * sine_of_turns(phase_turns);
  };

  for (std::size_t k = 0; k < harmonic_phase_turns_.size(); ++k) {
    double amplitude = k < p.harmonic_g.size() ? p.harmonic_g[k] : 0.0;
    if (k == 0) amplitude += levels.extra_1x_g;
    if (k == 1) amplitude += levels.extra_2x_g;
    amplitude *= force;
    double phase = static_cast<double>(k + 1) * turns + harmonic_phase_turns_[k];
    add_radial(amplitude, phase);
    a[shaft] += p.axial_coupling * amplitude * sine_of_turns(phase);
  }
  // A misaligned coupling pushes along the shaft twice a turn as hard as across it.
  a[shaft] += force * levels.extra_2x_g * sine_of_turns(2.0 * turns + harmonic_phase_turns_[1]);

  double blade_turns = static_cast<double>(p.blade_count) * turns + blade_phase_turns_;
  a[shaft] += force * levels.blade_pass_scale * p.blade_pass_g * sine_of_turns(blade_turns);

  double rattle = force * levels.subharmonic_g * sine_of_turns(0.5 * turns + subharmonic_phase_turns_);
  for (std::size_t axis = 0; axis < 3; ++axis) a[axis] += rattle;

  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const MechanicalFault &fault = faults_[i];
    double strength = force * growth(fault.at_s, fault.ramp_s, t_s);
    uint64_t stream = kImpactStrengthStream + i;
    if (const auto *wear = std::get_if<BearingWear>(&fault.kind)) {
      double blow = impacts(turns, speed_hz, wear->impulses_per_revolution, strength * wear->impulse_g,
                            wear->resonance_hz, wear->ring_s, stream);
      a[radial_a] += blow;
      a[radial_b] += blow;
      a[shaft] += kBearingAxialShare * blow;
    } else if (const auto *mounting = std::get_if<LooseMounting>(&fault.kind)) {
      double knock = impacts(turns, speed_hz, 1.0, strength * mounting->impact_g, kKnockRingHz, kKnockRingS, stream);
      a[shaft] += knock;
      a[radial_a] += kKnockRadialShare * knock;
      a[radial_b] += kKnockRadialShare * knock;
    }
  }

  GaussianNoise noise(seed_);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    a[axis] += speed * p.noise_rms_g * noise.standard_normal(kFanNoiseStream + axis, time);
    a[axis] += fan_.background_noise_g * noise.standard_normal(kBackgroundNoiseStream + axis, time);
  }
  a[index(p.gravity_axis)] += p.gravity_g;
  return a;
}

}  // namespace sim
