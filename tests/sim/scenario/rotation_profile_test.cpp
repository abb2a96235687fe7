// The turns of a slowing fan are the integral of its speed, through ramps that overlap and
// slowdowns that add up past a standstill.
#include <gtest/gtest.h>

#include "case_name.h"

#include "scenario/rotation_profile.h"

namespace sim {
namespace {

struct ProfileCase {
  const char *name;
  std::vector<Slowdown> slowdowns;
};

const ProfileCase kProfiles[] = {
    {"none", {}},
    {"step", {{10.0, 0.0, 0.15}}},
    {"ramp", {{10.0, 4.0, 0.15}}},
    {"spin_down", {{10.0, 5.0, 1.0}}},
    {"overlapping_ramps_past_standstill", {{10.0, 6.0, 0.6}, {12.0, 2.0, 0.7}}},
    {"slowdown_after_standstill", {{5.0, 1.0, 1.0}, {8.0, 3.0, 0.5}}},
};

class Profile : public testing::TestWithParam<ProfileCase> {};

// Midpoint sums of the speed over 1 ms steps; the speed is piecewise linear, so they are exact
// but for the steps where a knot falls, and stay within a few microseconds' worth of turns.
TEST_P(Profile, TurnsAreTheIntegralOfTheSpeed) {
  RotationProfile profile(GetParam().slowdowns);
  double integral = 0.0;
  constexpr double kStep = 0.001;
  for (int i = 0; i < 30000; ++i) {
    double t = i * kStep;
    integral += profile.speed_share(t + kStep / 2) * kStep;
    double speed = profile.speed_share(t);
    ASSERT_GE(speed, 0.0);
    ASSERT_LE(speed, 1.0);
    if (i % 500 == 499) {
      ASSERT_NEAR(profile.healthy_seconds_turned(t + kStep), integral, 1e-5) << "at " << t + kStep;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Profile, testing::ValuesIn(kProfiles), test::CaseName());

TEST(Profile, SpeedFollowsTheRampsAndStopsAtStandstill) {
  RotationProfile profile({{10.0, 6.0, 0.6}, {12.0, 2.0, 0.7}});
  EXPECT_EQ(profile.speed_share(9.999), 1.0);
  EXPECT_DOUBLE_EQ(profile.speed_share(13.0), 1.0 - 0.6 * 0.5 - 0.7 * 0.5);
  EXPECT_EQ(profile.speed_share(14.0), 0.0);  // 1 - 0.4 - 0.7 < 0
  EXPECT_EQ(profile.healthy_seconds_turned(20.0), profile.healthy_seconds_turned(30.0));
}

}  // namespace
}  // namespace sim
