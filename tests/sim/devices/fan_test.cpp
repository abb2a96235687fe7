// The fan model: deterministic for a seed, its spectrum where the parameters put it, gravity on
// the mounting axis; and the portable sine and noise it is built from.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "devices/fan.h"
#include "devices/noise.h"
#include "devices/portable_sine.h"

namespace sim::test {
namespace {

constexpr double kRateHz = 208.0;

std::vector<double> record(FanModel &fan, Axis axis, size_t count) {
  std::vector<double> samples;
  for (size_t i = 0; i < count; ++i) samples.push_back(fan.sample(cycles_to_ps(i, 208))[static_cast<size_t>(axis)]);
  return samples;
}

// Amplitude of the `hz` component, by a single-bin DFT with the mean removed.
double amplitude_at(const std::vector<double> &samples, double hz) {
  double mean = 0;
  for (double s : samples) mean += s;
  mean /= static_cast<double>(samples.size());
  std::complex<double> sum = 0;
  for (size_t n = 0; n < samples.size(); ++n) {
    sum += (samples[n] - mean) * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(n) / kRateHz);
  }
  return 2.0 * std::abs(sum) / static_cast<double>(samples.size());
}

double strongest_frequency(const std::vector<double> &samples) {
  double best_hz = 0, best = 0;
  for (double hz = 0.5; hz < kRateHz / 2; hz += 0.1) {
    double a = amplitude_at(samples, hz);
    if (a > best) best = a, best_hz = hz;
  }
  return best_hz;
}

TEST(FanModel, SameSeedSameBitsOtherSeedOtherValues) {
  FanModel a, b;
  FanParameters other;
  other.seed = 2;
  FanModel c(other);
  bool any_difference = false;
  for (uint64_t i = 0; i < 2000; ++i) {
    Picoseconds t = i * 4807692 * kPsPerNs / 1000 + 17;
    Acceleration x = a.sample(t), y = b.sample(t), z = c.sample(t);
    ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << "at " << t;
    Acceleration again = a.sample(t);
    ASSERT_EQ(std::memcmp(&x, &again, sizeof x), 0) << "a repeated instant must give the same value";
    any_difference = any_difference || x != z;
  }
  EXPECT_TRUE(any_difference);
}

TEST(FanModel, SpectrumPeaksAtRotationHarmonicsAndBladePass) {
  FanModel fan;  // 12.5 Hz, harmonics 0.030/0.010/0.004 g, 3 blades at 0.012 g
  const size_t n = 2080;  // 10 s: 0.1 Hz bins, every tone on a bin
  std::vector<double> radial = record(fan, Axis::kX, n);
  std::vector<double> shaft = record(fan, Axis::kZ, n);

  EXPECT_NEAR(strongest_frequency(radial), 12.5, 0.05);
  EXPECT_NEAR(amplitude_at(radial, 12.5), 0.030, 0.003);
  EXPECT_NEAR(amplitude_at(radial, 25.0), 0.010, 0.002);
  EXPECT_NEAR(amplitude_at(radial, 37.5), 0.004, 0.002);
  EXPECT_LT(amplitude_at(radial, 60.0), 0.002) << "between tones only noise";

  EXPECT_NEAR(amplitude_at(shaft, 37.5), 0.012 + 0.3 * 0.004, 0.003) << "blade pass plus coupled third harmonic";
  EXPECT_NEAR(amplitude_at(shaft, 12.5), 0.3 * 0.030, 0.002);

  FanParameters faster;
  faster.rotation_hz = 20.0;
  FanModel fast(faster);
  EXPECT_NEAR(strongest_frequency(record(fast, Axis::kY, n)), 20.0, 0.05);
}

TEST(FanModel, GravityLiesOnTheMountingAxis) {
  struct Case {
    Axis gravity_axis;
    double gravity_g;
  };
  for (const Case &c : {Case{Axis::kZ, 1.0}, Case{Axis::kX, -1.0}, Case{Axis::kY, 1.0}}) {
    FanParameters p;
    p.gravity_axis = c.gravity_axis;
    p.gravity_g = c.gravity_g;
    FanModel fan(p);
    for (Axis axis : {Axis::kX, Axis::kY, Axis::kZ}) {
      std::vector<double> s = record(fan, axis, 2080);
      double mean = 0;
      for (double v : s) mean += v;
      mean /= static_cast<double>(s.size());
      EXPECT_NEAR(mean, axis == c.gravity_axis ? c.gravity_g : 0.0, 0.001)
          << "axis " << static_cast<int>(axis) << ", gravity on " << static_cast<int>(c.gravity_axis);
    }
  }
}

TEST(FanModel, NoiseAloneHasTheRequestedRms) {
  FanParameters p;
  p.harmonic_g.clear();
  p.blade_pass_g = 0;
  p.gravity_g = 0;
  p.noise_rms_g = 0.004;
  FanModel fan(p);
  std::vector<double> s = record(fan, Axis::kY, 20000);
  double sum2 = 0;
  for (double v : s) sum2 += v * v;
  EXPECT_NEAR(std::sqrt(sum2 / static_cast<double>(s.size())), 0.004, 0.0002);
}

TEST(FanModel, RejectsParametersThatMakeNoSense) {
  auto with = [](auto change) {
    FanParameters p;
    change(p);
    return p;
  };
  EXPECT_THROW(FanModel(with([](FanParameters &p) { p.rotation_hz = -1; })), std::invalid_argument);
  EXPECT_THROW(FanModel(with([](FanParameters &p) { p.noise_rms_g = NAN; })), std::invalid_argument);
  EXPECT_THROW(FanModel(with([](FanParameters &p) { p.harmonic_g = {0.1, INFINITY}; })), std::invalid_argument);
  EXPECT_THROW(FanModel(with([](FanParameters &p) { p.gravity_axis = static_cast<Axis>(3); })), std::invalid_argument);
}

TEST(PortableSine, MatchesTheLibrarySineOverManyTurns) {
  for (int i = -20000; i <= 20000; ++i) {
    double turns = i * 0.000123456789 + 0.5 * (i % 7);
    // The reference takes the fraction first: 2 pi x rounds worse for large x than the sine itself.
    double fraction = turns - std::floor(turns);
    ASSERT_NEAR(sine_of_turns(turns), std::sin(2.0 * std::numbers::pi * fraction), 2e-15) << "turns " << turns;
  }
  EXPECT_EQ(sine_of_turns(0.0), 0.0);
  EXPECT_EQ(sine_of_turns(0.25), 1.0);
  EXPECT_EQ(sine_of_turns(0.75), -1.0);
}

TEST(GaussianNoise, IsAddressedByInstantAndStandardNormal) {
  GaussianNoise noise(7);
  EXPECT_EQ(noise.standard_normal(1, 12345), noise.standard_normal(1, 12345));
  EXPECT_NE(noise.standard_normal(1, 12345), noise.standard_normal(2, 12345));
  EXPECT_NE(noise.standard_normal(1, 12345), GaussianNoise(8).standard_normal(1, 12345));
  double sum = 0, sum2 = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    double v = noise.standard_normal(0, static_cast<uint64_t>(i));
    sum += v;
    sum2 += v * v;
  }
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sum2 / n, 1.0, 0.01);
}

}  // namespace
}  // namespace sim::test
