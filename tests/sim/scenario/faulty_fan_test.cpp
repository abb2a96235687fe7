// Each mechanical fault changes the vibration the way that fault does on a real fan, and only
// from its start on.
#include <gtest/gtest.h>

#include "scenario/faulty_fan.h"
#include "vibration_measures.h"

namespace sim {
namespace {

using test::amplitude_at;
using test::moments_of;
using test::sample_axis;

constexpr double kFaultAt = 20.0;
constexpr double kBefore = 10.0;  // healthy window start
constexpr double kAfter = 40.0;   // window start once every ramp has run
constexpr double kWindow = 3.2;   // a whole number of periods of 1x, 2x, 3x and of the slowed fan's tones
constexpr double kRotationHz = 12.5;

// Shaft along Z (gravity too), radial axes X and Y; no third harmonic, so that the blade-pass
// tone at 3x stands alone along the shaft.
ScenarioFan default_fan() {
  ScenarioFan fan;
  fan.fan.harmonic_g = {0.03, 0.01};
  return fan;
}

FaultyFan fan_with(MechanicalFaultKind kind, double ramp_s = 5.0, uint64_t seed = 7) {
  return FaultyFan(default_fan(), {{kFaultAt, ramp_s, kind}}, seed);
}

TEST(FaultyFan, WithoutFaultsPlaysTheFanParameters) {
  const ScenarioFan healthy = default_fan();
  const FanParameters &p = healthy.fan;
  FaultyFan fan(healthy, {}, 7);
  EXPECT_NEAR(amplitude_at(fan, Axis::kX, kRotationHz, kBefore, kWindow), p.harmonic_g[0], 0.002);
  EXPECT_NEAR(amplitude_at(fan, Axis::kY, 2 * kRotationHz, kBefore, kWindow), p.harmonic_g[1], 0.002);
  EXPECT_NEAR(amplitude_at(fan, Axis::kZ, 3 * kRotationHz, kBefore, kWindow), p.blade_pass_g, 0.002);
  EXPECT_NEAR(moments_of(sample_axis(fan, Axis::kZ, kBefore, 512)).mean, p.gravity_g, 0.005);
}

TEST(FaultyFan, ImbalanceGrowsTheOnceARevolutionComponentOnly) {
  FaultyFan fan = fan_with(Imbalance{0.06});
  for (Axis radial : {Axis::kX, Axis::kY}) {
    EXPECT_NEAR(amplitude_at(fan, radial, kRotationHz, kBefore, kWindow), 0.03, 0.002);
    EXPECT_NEAR(amplitude_at(fan, radial, kRotationHz, kAfter, kWindow), 0.09, 0.002);
    EXPECT_NEAR(amplitude_at(fan, radial, 2 * kRotationHz, kAfter, kWindow), 0.01, 0.002);
  }
  // Half-way up its ramp the fault has half its strength.
  EXPECT_NEAR(amplitude_at(fan, Axis::kX, kRotationHz, kFaultAt + 2.5 - 0.4, 0.8), 0.06, 0.004);
}

TEST(FaultyFan, MisalignmentGrowsTwiceARevolutionAcrossAndAlongTheShaft) {
  FaultyFan fan = fan_with(Misalignment{0.04});
  EXPECT_NEAR(amplitude_at(fan, Axis::kX, 2 * kRotationHz, kBefore, kWindow), 0.01, 0.002);
  EXPECT_NEAR(amplitude_at(fan, Axis::kX, 2 * kRotationHz, kAfter, kWindow), 0.05, 0.002);
  EXPECT_NEAR(amplitude_at(fan, Axis::kZ, 2 * kRotationHz, kBefore, kWindow), 0.003, 0.002);
  EXPECT_GT(amplitude_at(fan, Axis::kZ, 2 * kRotationHz, kAfter, kWindow), 0.05);
  EXPECT_NEAR(amplitude_at(fan, Axis::kX, kRotationHz, kAfter, kWindow), 0.03, 0.002);
}

// Over many buffers of 256 samples at the sensor's rate, as the engine would see them.
test::Moments average_moments(FaultyFan &fan, Axis axis, double start_s) {
  test::Moments sum{};
  constexpr int kBuffers = 8;
  for (int b = 0; b < kBuffers; ++b) {
    test::Moments m = moments_of(sample_axis(fan, axis, start_s + b * 256 / test::kSensorRateHz, 256));
    sum.kurtosis += m.kurtosis / kBuffers;
    sum.crest_factor += m.crest_factor / kBuffers;
  }
  return sum;
}

TEST(FaultyFan, BearingWearRaisesKurtosisAndCrestFactor) {
  FaultyFan fan = fan_with(BearingWear{0.4, 3.6, 80.0, 0.012});
  for (Axis radial : {Axis::kX, Axis::kY}) {
    test::Moments before = average_moments(fan, radial, kBefore);
    test::Moments after = average_moments(fan, radial, kAfter);
    EXPECT_LT(before.kurtosis, 0.0);  // sines and a little noise: flatter than a normal law
    EXPECT_GT(after.kurtosis, before.kurtosis + 1.5);
    EXPECT_GT(after.crest_factor, before.crest_factor * 1.4);
  }
}

TEST(FaultyFan, BladeDamageSlowsTheFanAndChangesItsBladePassTone) {
  FaultyFan fan = fan_with(BladeDamage{0.85, 2.0}, 3.0);
  EXPECT_EQ(fan.rotation_hz(kBefore), kRotationHz);
  EXPECT_DOUBLE_EQ(fan.rotation_hz(kAfter), 0.85 * kRotationHz);
  double slowed = 0.85 * kRotationHz;
  double force = 0.85 * 0.85;  // forces go with the square of the speed
  EXPECT_NEAR(amplitude_at(fan, Axis::kX, slowed, kAfter, kWindow), 0.03 * force, 0.002);
  EXPECT_LT(amplitude_at(fan, Axis::kX, kRotationHz, kAfter, kWindow), 0.002);
  EXPECT_NEAR(amplitude_at(fan, Axis::kZ, 3 * slowed, kAfter, kWindow), 2 * 0.012 * force, 0.002);
  EXPECT_LT(amplitude_at(fan, Axis::kZ, 3 * kRotationHz, kAfter, kWindow), 0.002);
}

TEST(FaultyFan, StoppedFanLeavesOnlyTheBackgroundAndGravity) {
  FaultyFan fan = fan_with(FanStopped{});
  EXPECT_EQ(fan.rotation_hz(kAfter), 0.0);
  for (Axis axis : {Axis::kX, Axis::kY, Axis::kZ}) {
    EXPECT_GT(moments_of(sample_axis(fan, axis, kBefore, 1024)).rms_ac, 0.01);
    test::Moments after = moments_of(sample_axis(fan, axis, kAfter, 1024));
    EXPECT_NEAR(after.rms_ac, ScenarioFan{}.background_noise_g, 0.0005);
    EXPECT_NEAR(after.mean, axis == Axis::kZ ? 1.0 : 0.0, 0.001);
  }
}

TEST(FaultyFan, LooseMountingKnocksPastTheRailsOfATwoGPart) {
  FaultyFan fan = fan_with(LooseMounting{4.0, 0.03});
  constexpr double kRailG = 2.0;
  EXPECT_LT(moments_of(sample_axis(fan, Axis::kZ, kBefore, 2048)).largest_magnitude, kRailG);
  std::vector<double> after = sample_axis(fan, Axis::kZ, kAfter, 2048);
  auto clipped = std::count_if(after.begin(), after.end(), [](double g) { return std::abs(g) >= kRailG; });
  EXPECT_GT(clipped, 10);
  EXPECT_LT(clipped, 2048 / 4);  // knocks, not a constant push
  EXPECT_NEAR(amplitude_at(fan, Axis::kX, kRotationHz / 2, kAfter, kWindow), 0.03, 0.01);
}

TEST(FaultyFan, SameSeedSameBitsOtherSeedOtherNoise) {
  FaultyFan a = fan_with(BearingWear{0.4, 3.6, 80.0, 0.012}, 5.0, 3);
  FaultyFan b = fan_with(BearingWear{0.4, 3.6, 80.0, 0.012}, 5.0, 3);
  FaultyFan c = fan_with(BearingWear{0.4, 3.6, 80.0, 0.012}, 5.0, 4);
  EXPECT_EQ(sample_axis(a, Axis::kX, kAfter, 300), sample_axis(b, Axis::kX, kAfter, 300));
  EXPECT_NE(sample_axis(a, Axis::kX, kAfter, 300), sample_axis(c, Axis::kX, kAfter, 300));
}

}  // namespace
}  // namespace sim
