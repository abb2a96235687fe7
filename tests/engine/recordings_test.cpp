// The engine on real ceiling-fan recordings (values in g, turned into the raw counts of a
// +-2 g range as the firmware sees them).
#include "engine_test_support.h"

#include <fstream>
#include <sstream>
#include <vector>

namespace tova::test {
namespace {

constexpr double kCountsPerG = 16384.0;

std::string recording_path(const char *name) { return std::string(TOVA_RECORDINGS_DIR) + "/" + name; }

// Whole buffers of the recording, in order.
std::vector<Buffer> buffers_of(const char *name) {
  std::ifstream file(recording_path(name));
  std::vector<Buffer> buffers;
  if (!file) return buffers;
  std::string line;
  std::getline(file, line);  // header x_g,y_g,z_g
  Buffer buffer{};
  int sample = 0;
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    for (int axis = 0; axis < kAxes; ++axis) {
      double g = 0;
      char comma = 0;
      fields >> g;
      if (axis + 1 < kAxes) fields >> comma;
      buffer[kAxes * sample + axis] = static_cast<float>(std::round(g * kCountsPerG));
    }
    if (++sample == kSamples) {
      buffers.push_back(buffer);
      sample = 0;
    }
  }
  return buffers;
}

class Recordings : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    healthy_ = buffers_of("fan_0_low_0_weight.csv");
    if (healthy_.size() < 20) GTEST_SKIP() << "recordings not found under " << TOVA_RECORDINGS_DIR;
    for (int call = 0; call < MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING; ++call) {
      ASSERT_NE(tova_anomalydetection_learn(healthy_[call].data()), TOVA_INIT_FCT_NOT_CALLED);
    }
  }
  std::vector<Buffer> healthy_;
};

TEST_F(Recordings, EveryLaterBufferGetsAScore) {
  for (size_t i = MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING; i < healthy_.size(); ++i) {
    uint8_t similarity = 255;
    ASSERT_EQ(tova_anomalydetection_detect(healthy_[i].data(), &similarity), TOVA_OK) << i;
    ASSERT_LE(similarity, 100) << i;
  }
}

// A disconnected or stuck sensor repeats one reading: constant axes have NaN skewness and
// kurtosis, which count as far from normal, not as "same as normal".
TEST_F(Recordings, StuckSensorIsAnAnomaly) {
  const Buffer &last = healthy_.back();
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
