// Learning: the running statistics of the features and the threshold calibration.
#include "engine_test_support.h"

#include <limits>

namespace tova::test {
namespace {

class Learning : public EngineTest {
 protected:
  static tova_state learn_vector(float value) {
    set_feature_vector(value);
    return learn_feature_vector();
  }
  static void expect_every_feature(const float (&member)[kFeatures], const char *value,
                                   const char *what) {
    for (int i = 0; i < kFeatures; ++i) EXPECT_TRUE(Matches(member[i], value)) << what << " " << i;
  }
};

// One call: the statistics of {0, v} are mean v/2 and standard deviation |v|/2, exactly.
TEST_F(Learning, FirstCallHalvesEveryValue) {
  const float values[] = {1.0f, -3.0f, 0.1f, 12345.678f, -1e-10f, 3.3e18f, 1e-18f};
  for (float v : values) {
    SetUp();
    set_feature_vector(v);
    feature_vector[26] = -v;
    EXPECT_EQ(learn_feature_vector(), TOVA_NOT_ENOUGH_CALL_TO_LEARNING);
    for (int i = 0; i < kFeatures; ++i) {
      EXPECT_TRUE(SameBits(knowledge_buffer.feature_mean[i], feature_vector[i] / 2.0f)) << v;
      EXPECT_TRUE(SameBits(knowledge_buffer.feature_std[i], std::fabs(v) / 2.0f)) << v;
    }
    EXPECT_TRUE(SameBits(knowledge_buffer.avg_threshold, 1.0f));
    EXPECT_TRUE(SameBits(knowledge_buffer.peak_threshold, 3.0f));
    EXPECT_EQ(knowledge_buffer.calibration_count, 0u);
  }
}

TEST_F(Learning, ThirdCallCalibratesAgainstTheStatisticsBeforeIt) {
  learn_vector(1.0f);
  learn_vector(1.0f);
  expect_every_feature(knowledge_buffer.feature_mean, "0.666666687", "mean");
  expect_every_feature(knowledge_buffer.feature_std, "0.471404493", "std");
  EXPECT_EQ(knowledge_buffer.calibration_count, 0u);

  learn_vector(2.0f);
  EXPECT_EQ(knowledge_buffer.calibration_count, 1u);
  EXPECT_TRUE(Matches(knowledge_buffer.mean_peak_deviation, "2.82842708"));
  EXPECT_TRUE(Matches(knowledge_buffer.mean_avg_deviation, "2.82842708"));
  EXPECT_TRUE(Matches(knowledge_buffer.avg_threshold, "1.69705629"));
  EXPECT_TRUE(SameBits(knowledge_buffer.peak_threshold, 3.0f));
  expect_every_feature(knowledge_buffer.feature_mean, "1", "mean");
  expect_every_feature(knowledge_buffer.feature_std, "0.707106769", "std");
}

// The leading 0 keeps a constant feature's standard deviation positive.
TEST_F(Learning, TenEqualVectors) {
  tova_state result = TOVA_OK;
  for (int call = 0; call < 10; ++call) result = learn_vector(5.0f);
  EXPECT_EQ(result, TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE);
  expect_every_feature(knowledge_buffer.feature_mean, "4.5454545", "mean");
  expect_every_feature(knowledge_buffer.feature_std, "1.43739915", "std");
  EXPECT_EQ(knowledge_buffer.calibration_count, 8u);
  EXPECT_TRUE(Matches(knowledge_buffer.mean_peak_deviation, "0.463096291"));
  EXPECT_TRUE(Matches(knowledge_buffer.mean_avg_deviation, "0.463096291"));
  EXPECT_TRUE(SameBits(knowledge_buffer.avg_threshold, 1.0f));
  EXPECT_TRUE(SameBits(knowledge_buffer.peak_threshold, 3.0f));
}

TEST_F(Learning, ZeroVectorsDeviateOneHundredAndRaiseTheThresholds) {
  for (int call = 0; call < 3; ++call) learn_vector(0.0f);
  expect_every_feature(knowledge_buffer.feature_std, "0", "std");
  EXPECT_TRUE(SameBits(knowledge_buffer.mean_peak_deviation, 100.0f));
  EXPECT_TRUE(SameBits(knowledge_buffer.mean_avg_deviation, 100.0f));
  EXPECT_TRUE(SameBits(knowledge_buffer.avg_threshold, 5.0f));
  // The single-precision product of 100 and 0.6, just above 60.
  EXPECT_TRUE(Matches(knowledge_buffer.peak_threshold, "60.0000038"));
}

TEST_F(Learning, ThresholdsStayWithinTheirBounds) {
  for (float v : {1e30f, std::numeric_limits<float>::infinity()}) {
    SetUp();
    learn_vector(1.0f);
    learn_vector(1.0f);
    learn_vector(v);
    EXPECT_TRUE(SameBits(knowledge_buffer.avg_threshold, 5.0f)) << v;
    EXPECT_TRUE(SameBits(knowledge_buffer.peak_threshold, 100.0f)) << v;
  }
}

// A NaN feature makes its mean NaN and its standard deviation 0 for good; it then counts as
// deviation 100 in every later summary.
TEST_F(Learning, NaNFeatureStaysUnnormalisable) {
  learn_vector(1.0f);
  learn_vector(1.0f);
  set_feature_vector(1.0f);
  feature_vector[kKurtosis] = std::numeric_limits<float>::quiet_NaN();
  learn_feature_vector();
  for (int call = 0; call < 3; ++call) learn_vector(1.0f);
  EXPECT_TRUE(std::isnan(knowledge_buffer.feature_mean[kKurtosis]));
  EXPECT_TRUE(SameBits(knowledge_buffer.feature_std[kKurtosis], 0.0f));
  set_feature_vector(1.0f);
  EXPECT_TRUE(SameBits(deviation_summary().peak, 100.0f));
  EXPECT_FALSE(std::isnan(knowledge_buffer.mean_avg_deviation));
}

TEST_F(Learning, ResultTellsWhenDetectionMayStart) {
  for (uint32_t call = 1; call <= 15; ++call) {
    const tova_state expected =
        call <= 9 ? TOVA_NOT_ENOUGH_CALL_TO_LEARNING : TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE;
    EXPECT_EQ(learn_vector(static_cast<float>(call)), expected) << "call " << call;
    EXPECT_EQ(knowledge_buffer.status, expected) << "call " << call;
    EXPECT_EQ(knowledge_buffer.learn_count, call);
    EXPECT_EQ(knowledge_buffer.calibration_count, call > 2 ? call - 2 : 0u);
  }
}

// After 2^32 calibrations the count wraps to 0: the division by it goes wrong, so the
// thresholds keep their values.
TEST_F(Learning, WrappedCalibrationCountKeepsTheThresholds) {
  learn_vector(1.0f);
  learn_vector(1.0f);
  knowledge_buffer.calibration_count = std::numeric_limits<uint32_t>::max();
  knowledge_buffer.avg_threshold = 2.5f;
  knowledge_buffer.peak_threshold = 42.0f;
  learn_vector(7.0f);
  EXPECT_EQ(knowledge_buffer.calibration_count, 0u);
  EXPECT_TRUE(SameBits(knowledge_buffer.avg_threshold, 2.5f));
  EXPECT_TRUE(SameBits(knowledge_buffer.peak_threshold, 42.0f));
}

TEST_F(Learning, LearnsFromTheBufferItIsGiven) {
  const Buffer buffer = interleave(sine_axis(1000, 7, true), ramp_axis(), alternating_axis());
  EXPECT_EQ(tova_anomalydetection_learn(buffer.data()), TOVA_NOT_ENOUGH_CALL_TO_LEARNING);
  extract_features(buffer.data());
  for (int i = 0; i < kFeatures; ++i) {
    EXPECT_TRUE(SameBits(knowledge_buffer.feature_mean[i], feature_vector[i] / 2.0f)) << i;
  }
}

}  // namespace
}  // namespace tova::test
