#include "devices/fan.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "devices/noise.h"
#include "devices/portable_sine.h"

namespace sim {

namespace {

// Noise streams: one per axis, then one per phase drawn from the seed.
constexpr uint64_t kPhaseStream = 16;
constexpr uint64_t kBladePhaseStream = kPhaseStream - 1;

void require(bool condition, const std::string &what) {
  if (!condition) throw std::invalid_argument("fan model: " + what);
}

std::size_t index(Axis axis) { return static_cast<std::size_t>(axis); }

}  // namespace

FanModel::FanModel(FanParameters parameters) : parameters_(std::move(parameters)) {
  const FanParameters &p = parameters_;
  require(std::isfinite(p.rotation_hz) && p.rotation_hz >= 0.0, "rotation frequency must be finite and not negative");
  for (double amplitude : p.harmonic_g) require(std::isfinite(amplitude), "harmonic amplitudes must be finite");
  require(std::isfinite(p.blade_pass_g), "blade-pass amplitude must be finite");
  require(std::isfinite(p.axial_coupling), "axial coupling must be finite");
  require(std::isfinite(p.noise_rms_g) && p.noise_rms_g >= 0.0, "noise must be finite and not negative");
  require(std::isfinite(p.gravity_g), "gravity must be finite");
  require(index(p.shaft_axis) < 3 && index(p.gravity_axis) < 3, "axes are X, Y or Z");

  GaussianNoise draw(p.seed);
  for (std::size_t k = 0; k < p.harmonic_g.size(); ++k) {
    harmonic_phase_turns_.push_back(draw.uniform(kPhaseStream + k, 0));
  }
  blade_phase_turns_ = draw.uniform(kBladePhaseStream, 0);
}

Acceleration FanModel::sample(Picoseconds time) {
  const FanParameters &p = parameters_;
  double seconds = static_cast<double>(time) / static_cast<double>(kPsPerSecond);
  std::size_t shaft = index(p.shaft_axis);
  std::size_t radial_a = (shaft + 1) % 3;
  std::size_t radial_b = (shaft + 2) % 3;

  Acceleration a{};
  for (std::size_t k = 0; k < p.harmonic_g.size(); ++k) {
    double harmonic_hz = static_cast<double>(k + 1) * p.rotation_hz;
    double turns = harmonic_hz * seconds + harmonic_phase_turns_[k];
    double in_phase = sine_of_turns(turns);
    // The imbalance force turns with the rotor: a quarter turn apart on the two radial axes.
    a[radial_a] += p.harmonic_g[k] * sine_of_turns(turns + 0.25);
    a[radial_b] += p.harmonic_g[k] * in_phase;
    a[shaft] += p.axial_coupling * p.harmonic_g[k] * in_phase;
  }
  double blade_pass_hz = static_cast<double>(p.blade_count) * p.rotation_hz;
  a[shaft] += p.blade_pass_g * sine_of_turns(blade_pass_hz * seconds + blade_phase_turns_);

  GaussianNoise noise(p.seed);
  for (std::size_t axis = 0; axis < 3; ++axis) a[axis] += p.noise_rms_g * noise.standard_normal(axis, time);
  a[index(p.gravity_axis)] += p.gravity_g;
  return a;
}

}  // namespace sim
