// Detection: the detection scale, the anomaly level and the similarity score.
#include "engine_test_support.h"

#include <limits>

namespace tova::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// With init's weights (0.87) and thresholds (peak 3, average 1) and sensitivity 1.
struct LevelCase {
  const char *name;
  DeviationSummary deviation;
  const char *level;
  uint8_t similarity;
};

class Detection : public EngineTest {};

TEST_F(Detection, LevelAndScoreFromTheDeviations) {
  const LevelCase cases[] = {
      {"every feature on its mean", {0.0f, 0.0f}, "0", 100},
      // r = 59.9103928 truncates to 59, not 60.
      {"peak above its threshold", {1.5f, 0.6f}, "4.00896072", 59},
      {"peak under its threshold", {1.0f, 0.5f}, "1.25280035", 87},
      {"peak term bounded", {3.0f, 0.0f}, "0.93599999", 90},
      {"level bounded", {100.0f, 100.0f}, "10", 0},
      {"NaN peak term counts nothing", {kNaN, 0.5f}, "1.25280035", 87},
      {"NaN level scores as normal", {1.0f, kNaN}, "0", 100},
  };
  const float scale = detection_scale();
  ASSERT_TRUE(Matches(scale, "2.4000001"));
  for (const LevelCase &c : cases) {
    const float level = anomaly_level(c.deviation, scale);
    EXPECT_TRUE(Matches(level, c.level)) << c.name;
    EXPECT_EQ(similarity_score(level), c.similarity) << c.name;
  }
}

struct ScaleCase {
  const char *name;
  float sensitivity;
  const char *scale;
  const char *remembered;
  uint8_t similarity;  // for p = 1.5, a = 0.6
};

TEST_F(Detection, ScaleIsBoundedOrFallsBack) {
  const ScaleCase cases[] = {
      {"default", 1.0f, "2.4000001", "2.4000001", 59},
      {"too large", 50.0f, "100", "100", 0},
      {"too small", 0.001f, "0.00999999978", "0.00999999978", 100},
      {"zero", 0.0f, "2.4000001", "2.4000001", 59},
      {"negative", -1.0f, "2.4000001", "2.4000001", 59},
      {"NaN", kNaN, "2.4000001", "2.4000001", 59},
  };
  for (const ScaleCase &c : cases) {
    SetUp();
    sensitivity = c.sensitivity;
    const float scale = detection_scale();
    EXPECT_TRUE(Matches(scale, c.scale)) << c.name;
    EXPECT_TRUE(Matches(last_detection_scale, c.remembered)) << c.name;
    EXPECT_EQ(similarity_score(anomaly_level({1.5f, 0.6f}, scale)), c.similarity) << c.name;
  }
}

TEST_F(Detection, FallbackIsTheLastUsableScale) {
  sensitivity = 20.0f;
  ASSERT_TRUE(Matches(detection_scale(), "48"));
  sensitivity = -5.0f;
  EXPECT_TRUE(Matches(detection_scale(), "48"));
  EXPECT_TRUE(Matches(last_detection_scale, "48"));
}

TEST_F(Detection, ScoreIsTruncatedNotRounded) {
  EXPECT_EQ(similarity_score(0.0f), 100);
  EXPECT_EQ(similarity_score(10.0f), 0);
  EXPECT_EQ(similarity_score(0.0999f), 99);
  EXPECT_EQ(similarity_score(9.99f), 0);
}

// The whole call: learn ten times, then score buffers.
TEST_F(Detection, ScoresTheLearntBufferHigherThanAnOtherOne) {
  const Buffer normal = interleave(sine_axis(1000, 7, true), sine_axis(500, 3, true), ramp_axis());
  learn_ten_times(normal);
  uint8_t same = 255;
  ASSERT_EQ(tova_anomalydetection_detect(normal.data(), &same), TOVA_OK);
  const Buffer other = interleave(alternating_axis(), sine_axis(500, 40, true), constant_axis(9.0f));
  uint8_t different = 255;
  ASSERT_EQ(tova_anomalydetection_detect(other.data(), &different), TOVA_OK);
  EXPECT_LE(same, 100);
  EXPECT_LT(different, same);
  EXPECT_TRUE(Matches(last_detection_scale, "2.4000001"));
  EXPECT_EQ(knowledge_buffer.status, TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE);
}

// A NaN feature against a model that can normalise it counts as deviation 100: a sensor
// whose axes stopped moving must not score "same as normal".
TEST_F(Detection, NaNFeatureIsAnAnomaly) {
  for (int i = 0; i < kFeatures; ++i) {
    knowledge_buffer.feature_mean[i] = 2.0f;
    knowledge_buffer.feature_std[i] = 1.0f;
    feature_vector[i] = 2.0f;
  }
  feature_vector[kSkewness] = kNaN;
  EXPECT_EQ(similarity_score(anomaly_level(deviation_summary(), detection_scale())), 0);
}

}  // namespace
}  // namespace tova::test
