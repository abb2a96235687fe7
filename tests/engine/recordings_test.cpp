// The engine on real ceiling-fan recordings (values in g, turned into the raw counts of a
// +-2 g range as the firmware sees them).
#include "engine_test_support.h"

#include "recording_reader.h"

#include <filesystem>

namespace tova::test {
namespace {

// Read as `tova run` reads them: the header's "_g" selects g, and each value becomes the
// rounded, saturated count the part would report. Whole buffers only, x, y, z interleaved.
struct Buffers {
  std::vector<float> values;
  size_t buffer_count() const { return values.size() / (DATA_INPUT_USER * AXIS_NUMBER); }
  const float *buffer(size_t index) const { return values.data() + index * DATA_INPUT_USER * AXIS_NUMBER; }
};

Buffers recording(const char *name) {
  const std::string path = std::string(TOVA_RECORDINGS_DIR) + "/" + name;
  if (!std::filesystem::exists(path)) return {};
  const recording::Recording read = recording::read_recording(path, {}, 1 << 20, false);
  Buffers buffers;
  for (const auto &sample : read.counts) buffers.values.insert(buffers.values.end(), sample.begin(), sample.end());
  buffers.values.resize(buffers.buffer_count() * DATA_INPUT_USER * AXIS_NUMBER);
  return buffers;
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
  Buffers healthy_;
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
