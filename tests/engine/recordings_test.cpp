// The engine on real ceiling-fan recordings (values in g, turned into the raw counts of a
// +-2 g range as the firmware sees them).
#include "engine_test_support.h"

#include "sample_stream.h"

#include <filesystem>

namespace tova::test {
namespace {

// Read as `tova run` reads them: the header's "_g" selects g, and each value becomes the
// rounded, saturated count the part would report.
tool::SampleStream recording(const char *name) {
  const std::string path = std::string(TOVA_RECORDINGS_DIR) + "/" + name;
  if (!std::filesystem::exists(path)) return {};
  return tool::load_sample_stream({path}, tool::InputFormat::csv, std::nullopt);
}

class Recordings : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    healthy_ = recording("fan_0_low_0_weight.csv");
    if (healthy_.buffer_count() < 20) {
      GTEST_SKIP() << "recordings not found under " << TOVA_RECORDINGS_DIR;
    }
    for (int call = 0; call < MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING; ++call) {
      ASSERT_NE(tova_anomalydetection_learn(healthy_.buffer(call)), TOVA_INIT_FCT_NOT_CALLED);
    }
  }
  tool::SampleStream healthy_;
};

TEST_F(Recordings, EveryLaterBufferGetsAScore) {
  for (size_t i = MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING; i < healthy_.buffer_count(); ++i) {
    uint8_t similarity = 255;
    ASSERT_EQ(tova_anomalydetection_detect(healthy_.buffer(i), &similarity), TOVA_OK) << i;
    ASSERT_LE(similarity, 100) << i;
  }
}

// A disconnected or stuck sensor repeats one reading: constant axes have NaN skewness and
// kurtosis, which count as far from normal, not as "same as normal".
TEST_F(Recordings, StuckSensorIsAnAnomaly) {
  const float *last = healthy_.buffer(healthy_.buffer_count() - 1);
  const Buffer stuck = interleave(constant_axis(last[0]), constant_axis(last[1]), constant_axis(last[2]));
  uint8_t similarity = 255;
  ASSERT_EQ(tova_anomalydetection_detect(stuck.data(), &similarity), TOVA_OK);
  EXPECT_EQ(similarity, 0);
  const Buffer silent{};
  ASSERT_EQ(tova_anomalydetection_detect(silent.data(), &similarity), TOVA_OK);
  EXPECT_EQ(similarity, 0);
}

}  // namespace
}  // namespace tova::test
