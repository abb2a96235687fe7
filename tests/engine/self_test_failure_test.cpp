// Init's floating-point self-test. This program links its own _fminf in place of the engine's
// weak one, as an application may, and chooses what it returns.
#include "engine_test_support.h"

#include <limits>

namespace {

enum class SelfTestMinimum { kLibrary, kSecondArgument, kNaN };
SelfTestMinimum self_test_minimum = SelfTestMinimum::kLibrary;

}  // namespace

extern "C" float _fminf(float a, float b) {
  switch (self_test_minimum) {
    case SelfTestMinimum::kSecondArgument: return b;
    case SelfTestMinimum::kNaN: return std::numeric_limits<float>::quiet_NaN();
    case SelfTestMinimum::kLibrary: break;
  }
  return fminf(a, b);
}

namespace tova::test {
namespace {

class SelfTest : public ::testing::Test {
 protected:
  void TearDown() override { self_test_minimum = SelfTestMinimum::kLibrary; }
};

TEST_F(SelfTest, WrongMinimumFailsInitButDisablesNothing) {
  for (SelfTestMinimum broken : {SelfTestMinimum::kSecondArgument, SelfTestMinimum::kNaN}) {
    self_test_minimum = SelfTestMinimum::kLibrary;
    ASSERT_EQ(tova_anomalydetection_init(), TOVA_OK);
    const Buffer buffer = interleave(sine_axis(1000, 7, true), ramp_axis(), alternating_axis());
    tova_anomalydetection_learn(buffer.data());

    self_test_minimum = broken;
    EXPECT_EQ(tova_anomalydetection_init(), TOVA_COMPILER_ERROR);
    EXPECT_EQ(knowledge_buffer.status, TOVA_COMPILER_ERROR);
    EXPECT_EQ(knowledge_buffer.initialised, 1);
    EXPECT_EQ(knowledge_buffer.learn_count, 0u);
    EXPECT_TRUE(SameBits(knowledge_buffer.feature_mean[kMean], 0.0f));

    // Detection does not refuse on TOVA_COMPILER_ERROR once learning is done (and learning
    // has stored its own status meanwhile).
    for (int call = 1; call <= 10; ++call) tova_anomalydetection_learn(buffer.data());
    EXPECT_EQ(knowledge_buffer.status, TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE);
    uint8_t similarity = 255;
    EXPECT_EQ(tova_anomalydetection_detect(buffer.data(), &similarity), TOVA_OK);
    EXPECT_LE(similarity, 100);
  }
}

TEST_F(SelfTest, DetectScoresWithTheFailedStatusStillStored) {
  const Buffer buffer = interleave(sine_axis(1000, 7, true), ramp_axis(), alternating_axis());
  ASSERT_EQ(tova_anomalydetection_init(), TOVA_OK);
  for (int call = 1; call <= 10; ++call) tova_anomalydetection_learn(buffer.data());
  knowledge_buffer.status = TOVA_COMPILER_ERROR;
  uint8_t similarity = 255;
  EXPECT_EQ(tova_anomalydetection_detect(buffer.data(), &similarity), TOVA_OK);
  EXPECT_LE(similarity, 100);
  EXPECT_EQ(knowledge_buffer.status, TOVA_COMPILER_ERROR);
}

TEST_F(SelfTest, ApplicationMinimumThatWorksPasses) {
  EXPECT_EQ(tova_anomalydetection_init(), TOVA_OK);
}

}  // namespace
}  // namespace tova::test
