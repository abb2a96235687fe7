// merge_sort and the order statistics of the sorted axis.
#include "engine_test_support.h"

#include <algorithm>
#include <limits>
#include <random>

namespace tova::test {
namespace {

void load(const Axis &axis) { std::memcpy(axis_signal, axis.data(), sizeof axis_signal); }

Axis shuffled(Axis axis, unsigned seed) {
  std::mt19937 random(seed);
  std::shuffle(axis.begin(), axis.end(), random);
  return axis;
}

struct SortedCase {
  const char *name;
  Axis axis;
  const char *p5, *p25, *median, *p75, *p95, *entropy;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SortedCase &c, std::ostream *os) { *os << c.name; }

class OrderStatisticsOf : public ::testing::TestWithParam<SortedCase> {};

TEST_P(OrderStatisticsOf, MatchTheDocumentedValues) {
  const SortedCase &c = GetParam();
  load(c.axis);
  merge_sort(0, kSamples - 1);
  const OrderStatistics s = order_statistics();
  EXPECT_TRUE(Matches(s.p5, c.p5));
  EXPECT_TRUE(Matches(s.p25, c.p25));
  EXPECT_TRUE(Matches(s.median, c.median));
  EXPECT_TRUE(Matches(s.p75, c.p75));
  EXPECT_TRUE(Matches(s.p95, c.p95));
  EXPECT_TRUE(Matches(s.value_entropy, c.entropy));
}

Axis two_values() {
  return shuffled(make_axis([](int i) { return i < 128 ? -1000.0f : 1000.0f; }), 3);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, OrderStatisticsOf,
    ::testing::Values(
        // ln 256 from a correctly rounded table: 5.5451689 (5.5451774 exactly).
        SortedCase{"Ramp", ramp_axis(), "12.749999", "63.75", "127.5", "191.25", "242.25",
                   "5.5451689"},
        SortedCase{"DescendingRamp", make_axis([](int i) { return 255.0f - static_cast<float>(i); }),
                   "12.749999", "63.75", "127.5", "191.25", "242.25", "5.5451689"},
        SortedCase{"ShuffledRamp", shuffled(ramp_axis(), 11), "12.749999", "63.75", "127.5",
                   "191.25", "242.25", "5.5451689"},
        SortedCase{"TwoValues", two_values(), "-1000", "-1000", "0", "1000", "1000", "0.6931472"},
        SortedCase{"AllEqual", constant_axis(-3.5f), "-3.5", "-3.5", "-3.5", "-3.5", "-3.5", "-0"}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(MergeSort, SortsLikeTheStandardLibrary) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    // Narrow ranges make many equal values, wide ones many distinct.
    std::uniform_int_distribution<int> counts(-(1 << (seed % 15)), 1 << (seed % 15));
    Axis axis{};
    for (float &v : axis) v = static_cast<float>(counts(random)) * 0.25f;
    load(axis);
    merge_sort(0, kSamples - 1);
    std::sort(axis.begin(), axis.end());
    EXPECT_EQ(std::memcmp(axis_signal, axis.data(), sizeof axis_signal), 0) << "seed " << seed;
  }
}

TEST(MergeSort, TouchesOnlyItsStretch) {
  struct Stretch {
    uint16_t first, last;
  };
  for (Stretch s : {Stretch{0, 0}, Stretch{9, 3}, Stretch{5, 5}, Stretch{10, 11}, Stretch{17, 200},
                    Stretch{0, 254}, Stretch{1, 255}}) {
    const Axis descending = make_axis([](int i) { return 1000.0f - static_cast<float>(i); });
    load(descending);
    merge_sort(s.first, s.last);
    Axis expected = descending;
    if (s.first < s.last) std::sort(expected.begin() + s.first, expected.begin() + s.last + 1);
    EXPECT_EQ(std::memcmp(axis_signal, expected.data(), sizeof axis_signal), 0)
        << "stretch " << s.first << ".." << s.last;
  }
}

TEST(MergeSort, LeavesSortedInputWithoutMerging) {
  load(ramp_axis());
  for (float &v : axis_scratch) v = -7.0f;
  merge_sort(0, kSamples - 1);
  for (int i = 0; i < kSamples; ++i) {
    ASSERT_TRUE(SameBits(axis_scratch[i], -7.0f)) << "a merge wrote scratch element " << i;
    ASSERT_TRUE(SameBits(axis_signal[i], static_cast<float>(i)));
  }
}

// NaN fails every comparison: the sort still ends, and each NaN is a run of its own, so an
// axis of NaN has the entropy of 256 distinct values.
TEST(MergeSort, EndsOnNaNAndEachNaNIsItsOwnRun) {
  load(constant_axis(std::numeric_limits<float>::quiet_NaN()));
  merge_sort(0, kSamples - 1);
  const float nan_entropy = order_statistics().value_entropy;
  load(ramp_axis());
  EXPECT_TRUE(SameBits(nan_entropy, order_statistics().value_entropy));
}

}  // namespace
}  // namespace tova::test
