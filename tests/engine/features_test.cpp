// Feature extraction: the per-axis features of documented axes, the norm over the axes, and
// the independence of one extraction from the ones before it.
#include "engine_test_support.h"

#include <random>
#include <vector>

namespace tova::test {
namespace {

struct Expected {
  Feature feature;
  const char *value;  // as in Matches()
};

struct AxisCase {
  const char *name;
  Axis axis;
  std::vector<Expected> expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AxisCase &c, std::ostream *os) { *os << c.name; }

std::vector<Expected> constant_axis_features(const char *value, const char *clearance) {
  return {
      {kMean, value},          {kMinimum, value},         {kMaximum, value},
      {kMedian, value},        {kP5, value},              {kP25, value},
      {kP75, value},           {kP95, value},             {kPeak, value},
      {kVariance, "0"},        {kStdDev, "0"},            {kPeakToPeak, "0"},
      {kTotalVariation, "0"},  {kZeroCrossings, "0"},     {kMeanCrossings, "0"},
      {kShapeFactor, "1"},     {kImpulseFactor, "1"},     {kCrestFactor, "1"},
      {kClearanceFactor, clearance},
      {kValueEntropy, "-0"},   {kDominantBin, "0"},       {kPeakAmplitude, "0"},
      {kAmplitudeSum, "0"},    {kSpectralEnergy, "0"},
      {kSkewness, "nan"},      {kKurtosis, "nan"},
  };
}

std::vector<AxisCase> axis_cases() {
  return {
      {"Constant100", constant_axis(100.0f), constant_axis_features("100", "1")},
      // The 256 rounded square roots of 7 do not add up exactly.
      {"Constant7", constant_axis(7.0f), constant_axis_features("7", "0.9999997")},
      // 0.1 is not a float: the rounded sum moves the mean, so the deviations are not 0.
      {"ConstantTenth", constant_axis(0.1f),
       {{kMean, "0.10000024"}, {kSkewness, "-1"}, {kKurtosis, "-2"}}},
      {"Alternating",
       alternating_axis(),
       {{kSkewness, "0"},          {kVariance, "1000000"},
        {kStdDev, "1000"},         {kShapeFactor, "1"},
        {kRms, "1000"},            {kPeak, "1000"},
        {kPeakToPeak, "2000"},     {kDominantBin, "127"},
        {kPeakAmplitude, "2000"},  {kZeroCrossings, "255"},
        {kMeanCrossings, "255"},   {kP95, "1000"},
        {kP75, "1000"},            {kP5, "-1000"},
        {kP25, "-1000"},           {kMinimum, "-1000"},
        {kMedian, "0"},            {kMean, "0"},
        {kMaximum, "1000"},        {kTotalVariation, "510000"},
        {kKurtosis, "-1.9999977"}, {kImpulseFactor, "1"},
        {kValueEntropy, "0.6931472"}, {kAmplitudeSum, "2000"},
        {kCrestFactor, "1"},       {kClearanceFactor, "1.0000061"},
        {kSpectralEnergy, "4000000"}}},
      // The first product involves sample 0, which is exactly 0: no zero crossing at all.
      {"Ramp",
       ramp_axis(),
       {{kMean, "127.5"}, {kVariance, "5461.25"}, {kZeroCrossings, "0"},
        {kMeanCrossings, "1"}, {kTotalVariation, "255"}, {kP5, "12.749999"},
        {kP25, "63.75"}, {kMedian, "127.5"}, {kP75, "191.25"}, {kP95, "242.25"},
        {kMinimum, "0"}, {kMaximum, "255"}, {kPeak, "255"}, {kPeakToPeak, "255"}}},
      // Samples 0 and 128 are exactly 0: a sign change through them counts nothing.
      {"SineSevenPeriodsWholeCounts",
       sine_axis(1000, 7, true),
       {{kZeroCrossings, "12"}, {kDominantBin, "6"}, {kPeakAmplitude, "1000.0296"},
        {kAmplitudeSum, "1002.4152"}}},
  };
}

class AxisFeatures : public ::testing::TestWithParam<AxisCase> {};

TEST_P(AxisFeatures, MatchTheDocumentedValuesOnEveryAxis) {
  const AxisCase &c = GetParam();
  // The axis goes once into each position, the other two axes holding other data, so that a
  // mix-up of axes or of interleaving shows.
  const Axis other = sine_axis(300, 3, true);
  for (int axis = 0; axis < kAxes; ++axis) {
    SCOPED_TRACE("axis " + std::to_string(axis));
    const Buffer buffer = interleave(axis == 0 ? c.axis : other, axis == 1 ? c.axis : other,
                                     axis == 2 ? c.axis : other);
    extract_features(buffer.data());
    for (const Expected &e : c.expected) {
      EXPECT_TRUE(Matches(axis_feature(e.feature, axis), e.value)) << "feature " << e.feature;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, AxisFeatures, ::testing::ValuesIn(axis_cases()),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

TEST(FeatureVector, IsTheNormOverTheAxesInTheDocumentedOrder) {
  const Axis x = sine_axis(1000, 7, true);
  const Axis y = ramp_axis();
  const Axis z = alternating_axis();
  const Buffer buffer = interleave(x, y, z);
  extract_features(buffer.data());
  for (int k = 0; k < kFeatures; ++k) {
    const float fx = axis_features[kAxes * k];
    const float fy = axis_features[kAxes * k + 1];
    const float fz = axis_features[kAxes * k + 2];
    const float xy = fx * fx + fy * fy;
    EXPECT_TRUE(SameBits(feature_vector[k], std::sqrt(xy + fz * fz))) << "feature " << k;
    EXPECT_FALSE(std::signbit(feature_vector[k])) << "feature " << k;
  }
}

TEST(FeatureVector, IdenticalAxesGiveRootThreeTimesTheAxisValue) {
  const Buffer buffer = same_on_all_axes(sine_axis(1000, 7, true));
  extract_features(buffer.data());
  for (int k = 0; k < kFeatures; ++k) {
    const double v = std::fabs(static_cast<double>(axis_feature(static_cast<Feature>(k), 0)));
    EXPECT_NEAR(feature_vector[k], v * std::sqrt(3.0), 1e-6 * v + 1e-30) << "feature " << k;
  }
}

TEST(FeatureVector, SignOfANegativeMinimumDoesNotReachTheVector) {
  const Buffer buffer = interleave(alternating_axis(), constant_axis(1000.0f), constant_axis(1000.0f));
  extract_features(buffer.data());
  EXPECT_TRUE(SameBits(axis_feature(kMinimum, 0), -1000.0f));
  EXPECT_TRUE(SameBits(feature_vector[kMinimum], std::sqrt(3000000.0f)));
}

TEST(FeatureVector, ConstantAxesMakeSkewnessAndKurtosisNaN) {
  const Buffer buffer = interleave(constant_axis(0.0f), constant_axis(-12.0f), ramp_axis());
  extract_features(buffer.data());
  EXPECT_TRUE(std::isnan(feature_vector[kSkewness]));
  EXPECT_TRUE(std::isnan(feature_vector[kKurtosis]));
  // The all-zero axis: every factor is 0/0.
  for (Feature k : {kShapeFactor, kImpulseFactor, kCrestFactor, kClearanceFactor}) {
    EXPECT_TRUE(std::isnan(axis_feature(k, 0))) << "feature " << k;
  }
}

TEST(FeatureVector, DependsOnTheBufferAlone) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> counts(-32768, 32767);
  Buffer first{};
  Buffer second{};
  for (float &v : first) v = static_cast<float>(counts(random));
  for (float &v : second) v = static_cast<float>(counts(random));

  extract_features(first.data());
  std::array<float, kFeatures> vector_before{};
  std::memcpy(vector_before.data(), feature_vector, sizeof feature_vector);
  extract_features(second.data());
  extract_features(first.data());
  EXPECT_EQ(std::memcmp(vector_before.data(), feature_vector, sizeof feature_vector), 0);
}

}  // namespace
}  // namespace tova::test
