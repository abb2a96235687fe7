// Initialisation, the status guards of learn and detect, the clamp and the deviation summary.
#include "engine_test_support.h"

#include <limits>

namespace tova::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

void expect_initial_knowledge() {
  const KnowledgeBuffer &kb = knowledge_buffer;
  EXPECT_EQ(kb.status, TOVA_OK);
  EXPECT_EQ(kb.initialised, 1);
  EXPECT_EQ(kb.learn_count, 0u);
  EXPECT_EQ(kb.calibration_count, 0u);
  EXPECT_TRUE(SameBits(kb.mean_peak_deviation, 0.0f));
  EXPECT_TRUE(SameBits(kb.mean_avg_deviation, 0.0f));
  EXPECT_TRUE(SameBits(kb.peak_weight, 0.87f));
  EXPECT_TRUE(SameBits(kb.avg_weight, 0.87f));
  EXPECT_TRUE(SameBits(kb.threshold_scale, 0.6f));
  EXPECT_TRUE(SameBits(kb.peak_threshold, 3.0f));
  EXPECT_TRUE(SameBits(kb.avg_threshold, 1.0f));
  for (int i = 0; i < kFeatures; ++i) {
    EXPECT_TRUE(SameBits(kb.feature_mean[i], 0.0f)) << "feature " << i;
    EXPECT_TRUE(SameBits(kb.feature_std[i], 0.0f)) << "feature " << i;
  }
  EXPECT_TRUE(SameBits(last_detection_scale, 2.4f));
}

TEST(Init, GivesDefinedContentsWhateverTheMemoryHeld) {
  std::memset(&knowledge_buffer, 0xA5, sizeof knowledge_buffer);
  last_detection_scale = kNaN;
  EXPECT_EQ(tova_anomalydetection_init(), TOVA_OK);
  expect_initial_knowledge();
}

TEST(Init, AgainAfterLearningForgetsEverythingButSensitivity) {
  ASSERT_EQ(tova_anomalydetection_init(), TOVA_OK);
  const Buffer buffer = interleave(ramp_axis(), alternating_axis(), sine_axis(1000, 7, true));
  for (int call = 0; call < 12; ++call) tova_anomalydetection_learn(buffer.data());
  uint8_t similarity = 0;
  ASSERT_EQ(tova_anomalydetection_detect(buffer.data(), &similarity), TOVA_OK);
  sensitivity = 3.0f;

  EXPECT_EQ(tova_anomalydetection_init(), TOVA_OK);
  expect_initial_knowledge();
  EXPECT_TRUE(SameBits(sensitivity, 3.0f));
  sensitivity = 1.0f;
}

class Guards : public EngineTest {};

TEST_F(Guards, LearnBeforeInitRefusesAndCountsNothing) {
  const Buffer buffer = same_on_all_axes(ramp_axis());
  for (uint8_t initialised : {uint8_t{0}, uint8_t{2}, uint8_t{255}}) {
    SCOPED_TRACE(static_cast<int>(initialised));
    knowledge_buffer.initialised = initialised;
    knowledge_buffer.learn_count = 5;
    set_feature_vector(-1.0f);
    EXPECT_EQ(tova_anomalydetection_learn(buffer.data()), TOVA_INIT_FCT_NOT_CALLED);
    EXPECT_EQ(knowledge_buffer.status, TOVA_INIT_FCT_NOT_CALLED);
    EXPECT_EQ(knowledge_buffer.learn_count, 5u);
    EXPECT_TRUE(SameBits(feature_vector[0], -1.0f)) << "features were extracted";
  }
}

TEST_F(Guards, LearnReportsWhenEnoughCallsWereMade) {
  const Buffer buffer = same_on_all_axes(sine_axis(1000, 7, true));
  for (uint32_t call = 1; call <= 12; ++call) {
    const tova_state expected =
        call < 10 ? TOVA_NOT_ENOUGH_CALL_TO_LEARNING : TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE;
    EXPECT_EQ(tova_anomalydetection_learn(buffer.data()), expected) << "call " << call;
    EXPECT_EQ(knowledge_buffer.status, expected);
    EXPECT_EQ(knowledge_buffer.learn_count, call);
  }
}

// Every refusal writes 255, extracts nothing and leaves detection's scale alone.
struct DetectRefusal {
  const char *name;
  uint8_t initialised;
  tova_state status;
  uint32_t learn_count;
  tova_state expected_result;
  tova_state expected_status;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const DetectRefusal &c, std::ostream *os) { *os << c.name; }

class DetectRefuses : public EngineTest, public ::testing::WithParamInterface<DetectRefusal> {};

TEST_P(DetectRefuses, WritesTheRefusalAndChangesNothingElse) {
  const DetectRefusal &c = GetParam();
  knowledge_buffer.initialised = c.initialised;
  knowledge_buffer.status = c.status;
  knowledge_buffer.learn_count = c.learn_count;
  set_feature_vector(-1.0f);
  last_detection_scale = 7.0f;
  sensitivity = 2.0f;
  unsigned char before[sizeof knowledge_buffer];
  std::memcpy(before, &knowledge_buffer, sizeof before);

  const Buffer buffer = same_on_all_axes(ramp_axis());
  uint8_t similarity = 42;
  EXPECT_EQ(tova_anomalydetection_detect(buffer.data(), &similarity), c.expected_result);
  EXPECT_EQ(similarity, 255);
  EXPECT_EQ(knowledge_buffer.status, c.expected_status);
  knowledge_buffer.status = c.status;
  EXPECT_EQ(std::memcmp(before, &knowledge_buffer, sizeof before), 0) << "knowledge buffer changed";
  EXPECT_TRUE(SameBits(feature_vector[kMean], -1.0f)) << "features were extracted";
  EXPECT_TRUE(SameBits(last_detection_scale, 7.0f));
}

INSTANTIATE_TEST_SUITE_P(
    Engine, DetectRefuses,
    ::testing::Values(
        DetectRefusal{"RightAfterInit", 1, TOVA_OK, 0, TOVA_NOT_ENOUGH_CALL_TO_LEARNING,
                      TOVA_NOT_ENOUGH_CALL_TO_LEARNING},
        DetectRefusal{"AfterNineCalls", 1, TOVA_NOT_ENOUGH_CALL_TO_LEARNING, 9,
                      TOVA_NOT_ENOUGH_CALL_TO_LEARNING, TOVA_NOT_ENOUGH_CALL_TO_LEARNING},
        DetectRefusal{"CountTooLowWhateverTheStatus", 1, TOVA_COMPILER_ERROR, 3,
                      TOVA_NOT_ENOUGH_CALL_TO_LEARNING, TOVA_NOT_ENOUGH_CALL_TO_LEARNING},
        DetectRefusal{"KnowledgeBufferError", 1, TOVA_KNOWLEDGE_BUFFER_ERROR, 10,
                      TOVA_KNOWLEDGE_BUFFER_ERROR, TOVA_KNOWLEDGE_BUFFER_ERROR},
        DetectRefusal{"UnknownError", 1, TOVA_UNKNOWN_ERROR, 10, TOVA_UNKNOWN_ERROR,
                      TOVA_UNKNOWN_ERROR},
        DetectRefusal{"StatusNotEnoughAfterTenCalls", 1, TOVA_NOT_ENOUGH_CALL_TO_LEARNING, 10,
                      TOVA_NOT_ENOUGH_CALL_TO_LEARNING, TOVA_NOT_ENOUGH_CALL_TO_LEARNING},
        // Before init the memory is arbitrary: even a ready-looking state must not score.
        DetectRefusal{"NotInitialisedLooksReady", 0, TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE, 50,
                      TOVA_INIT_FCT_NOT_CALLED, TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE},
        DetectRefusal{"NotInitialisedBeforeStatusGuard", 2, TOVA_UNKNOWN_ERROR, 50,
                      TOVA_INIT_FCT_NOT_CALLED, TOVA_UNKNOWN_ERROR}),
    [](const auto &case_info) { return std::string(case_info.param.name); });

TEST_F(Guards, DetectScoresAfterTenCallsAndKeepsTheStatus) {
  const Buffer buffer = interleave(sine_axis(1000, 7, true), ramp_axis(), alternating_axis());
  learn_ten_times(buffer);
  ASSERT_EQ(knowledge_buffer.status, TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE);
  uint8_t similarity = 255;
  EXPECT_EQ(tova_anomalydetection_detect(buffer.data(), &similarity), TOVA_OK);
  EXPECT_LE(similarity, 100);
  EXPECT_EQ(knowledge_buffer.status, TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE);
  EXPECT_EQ(knowledge_buffer.learn_count, 10u);
}

struct ClampCase {
  float v;
  double lo;
  float hi;
  float expected;
};

TEST(Clamp, BoundsNaNAndInfinities) {
  const ClampCase cases[] = {
      {kNaN, 1.0, 5.0f, 1.0f},  {7.0f, 1.0, 5.0f, 5.0f},   {-kInf, 3.0, 100.0f, 3.0f},
      {2.5f, 1.0, 5.0f, 2.5f},  {kInf, 0.0, 10.0f, 10.0f}, {1.0f, 1.0, 5.0f, 1.0f},
      {5.0f, 1.0, 5.0f, 5.0f},  {-2.0f, 0.0, 2.0f, 0.0f},  {0.5f, 0.0, 10.0f, 0.5f},
      {1e-45f, 0.0, 2.0f, 1e-45f},
  };
  for (const ClampCase &c : cases) {
    EXPECT_TRUE(SameBits(clamp(c.v, c.lo, c.hi), c.expected))
        << "clamp(" << c.v << ", " << c.lo << ", " << c.hi << ")";
  }
}

// feature_vector against a model whose means are 0 and standard deviations 1 unless a case
// says otherwise: the deviation of feature i is then |x_i|.
class DeviationSummaryTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    for (int i = 0; i < kFeatures; ++i) {
      knowledge_buffer.feature_mean[i] = 0.0f;
      knowledge_buffer.feature_std[i] = 1.0f;
      feature_vector[i] = 0.0f;
    }
  }
};

TEST_F(DeviationSummaryTest, RunningMeanAndStrictPeak) {
  // Deviations 0, 1, ..., 26 (negative differences are folded): every step of the running
  // mean adds exactly 0.5, so the mean is exactly 13.
  for (int i = 0; i < kFeatures; ++i) {
    feature_vector[i] = static_cast<float>(i % 2 == 0 ? i : -i);
  }
  const DeviationSummary d = deviation_summary();
  EXPECT_TRUE(SameBits(d.peak, 26.0f));
  EXPECT_TRUE(SameBits(d.average, 13.0f));
}

TEST_F(DeviationSummaryTest, FeatureOnItsMeanDeviatesZero) {
  for (int i = 0; i < kFeatures; ++i) {
    knowledge_buffer.feature_mean[i] = 3.5f;
    feature_vector[i] = 3.5f;
  }
  const DeviationSummary d = deviation_summary();
  EXPECT_TRUE(SameBits(d.peak, 0.0f));
  EXPECT_TRUE(SameBits(d.average, 0.0f));
}

TEST_F(DeviationSummaryTest, DividesByTheStandardDeviation) {
  knowledge_buffer.feature_mean[0] = 10.0f;
  knowledge_buffer.feature_std[0] = 4.0f;
  feature_vector[0] = 1.0f;  // |1 - 10| / 4
  const DeviationSummary d = deviation_summary();
  EXPECT_TRUE(SameBits(d.peak, 2.25f));
  EXPECT_NEAR(d.average, 2.25f / 27.0f, 1e-6f) << "2.25, then 26 zeros";
}

// Features the model cannot normalise count as 100 standard deviations: a zero standard
// deviation, and any feature whose deviation is NaN (a NaN feature from a stuck axis, a NaN
// mean or standard deviation). Neither may leave the average NaN, which would score 100.
TEST_F(DeviationSummaryTest, UnnormalisableFeaturesCountAsOneHundred) {
  struct Case {
    const char *name;
    float mean, std_dev, x;
  };
  const Case cases[] = {
      {"zero standard deviation", 5.0f, 0.0f, 5.0f},
      {"zero standard deviation, NaN feature", 0.0f, 0.0f, kNaN},
      {"NaN feature", 0.0f, 1.0f, kNaN},
      {"NaN mean", kNaN, 1.0f, 2.0f},
      {"NaN standard deviation", 0.0f, kNaN, 2.0f},
      {"infinite feature and standard deviation", 0.0f, kInf, kInf},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (int at : {0, 13, 26}) {
      SetUp();
      knowledge_buffer.feature_mean[at] = c.mean;
      knowledge_buffer.feature_std[at] = c.std_dev;
      feature_vector[at] = c.x;
      const DeviationSummary d = deviation_summary();
      EXPECT_TRUE(SameBits(d.peak, 100.0f)) << "at " << at;
      ASSERT_FALSE(std::isnan(d.average)) << "at " << at;
      // One deviation of 100 among 26 zeros: the mean is about 100/27.
      EXPECT_NEAR(d.average, 100.0f / 27.0f, 1e-4f) << "at " << at;
    }
  }
}

// A deviation that overflows to infinity keeps the average infinite instead of turning it
// into inf - inf = NaN at the next finite deviation.
TEST_F(DeviationSummaryTest, InfiniteDeviationKeepsTheAverageInfinite) {
  for (int at : {0, 13, 26}) {
    SetUp();
    knowledge_buffer.feature_std[at] = 1e-30f;
    feature_vector[at] = 1e30f;
    const DeviationSummary d = deviation_summary();
    EXPECT_TRUE(SameBits(d.peak, kInf)) << "at " << at;
    EXPECT_TRUE(SameBits(d.average, kInf)) << "at " << at;
  }
}

}  // namespace
}  // namespace tova::test
