// Learning: folds one buffer of normal behaviour into the knowledge buffer.
//
// After k accepted calls, feature_mean / feature_std are (up to rounding) the mean and the
// population standard deviation of k + 1 values per feature: init's 0 and the k learnt
// values -- the divisor is learn_count + 1. The variance is not stored; each call rebuilds
// the mean of squares E = s*s + m*m from the stored s and m, then
//   m' = (v - m) / N + m,  E' = E + (v*v - E) / N,  s' = sqrt(E' - m'*m')  (+0 if negative
//   or NaN),  N = learn_count + 1 after the increment, as float.
// From the third call on, the buffer's deviation summary against the statistics before this
// call feeds running means (x - mean) / n + mean of the peak and average deviation, and the
// thresholds become clamp(mean_avg * 0.6, 1, 5) and clamp(mean_peak * 0.6, 3, 100).
#include "tova_internal.h"

#include <cmath>

namespace tova {

namespace {

constexpr uint32_t kFirstCalibratingCall = 3;
constexpr double kAvgThresholdMin = 1.0;
constexpr float kAvgThresholdMax = 5.0f;
constexpr double kPeakThresholdMin = 3.0;
constexpr float kPeakThresholdMax = 100.0f;

float running_mean(float mean, float value, float count) { return (value - mean) / count + mean; }

void calibrate_thresholds() {
  KnowledgeBuffer &kb = knowledge_buffer;
  const DeviationSummary deviation = deviation_summary();
  kb.calibration_count = kb.calibration_count + 1;
  const float n = static_cast<float>(kb.calibration_count);
  kb.mean_avg_deviation = running_mean(kb.mean_avg_deviation, deviation.average, n);
  kb.mean_peak_deviation = running_mean(kb.mean_peak_deviation, deviation.peak, n);
  // A wrapped count would divide by zero above; the thresholds keep their values then.
  if (kb.calibration_count != 0) {
    kb.avg_threshold =
        clamp(kb.mean_avg_deviation * kb.threshold_scale, kAvgThresholdMin, kAvgThresholdMax);
    kb.peak_threshold =
        clamp(kb.mean_peak_deviation * kb.threshold_scale, kPeakThresholdMin, kPeakThresholdMax);
  }
}

void update_feature_statistics(float values_so_far) {
  KnowledgeBuffer &kb = knowledge_buffer;
  for (int i = 0; i < kFeatures; ++i) {
    const float m = kb.feature_mean[i];
    const float s = kb.feature_std[i];
    const float v = feature_vector[i];
    const float mean_of_squares = s * s + m * m;
    const float mean_step = (v - m) / values_so_far;
    const float square_step = (v * v - mean_of_squares) / values_so_far;
    const float new_mean = mean_step + m;
    const float new_mean_of_squares = mean_of_squares + square_step;
    const float variance = new_mean_of_squares - new_mean * new_mean;
    kb.feature_mean[i] = new_mean;
    kb.feature_std[i] = variance >= 0.0f ? sqrtf(variance) : 0.0f;
  }
}

}  // namespace

tova_state learn_feature_vector() {
  KnowledgeBuffer &kb = knowledge_buffer;
  const uint32_t previous_count = kb.learn_count;
  kb.learn_count = previous_count + 1;
  if (kb.learn_count >= kFirstCalibratingCall) calibrate_thresholds();
  update_feature_statistics(static_cast<float>(previous_count + 2));
  kb.status = kb.learn_count >= MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING
                  ? TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE
                  : TOVA_NOT_ENOUGH_CALL_TO_LEARNING;
  return kb.status;
}

}  // namespace tova

extern "C" tova_state tova_anomalydetection_learn(const float *buffer) {
  tova::KnowledgeBuffer &kb = tova::knowledge_buffer;
  if (kb.initialised != 1) {
    kb.status = TOVA_INIT_FCT_NOT_CALLED;
    return kb.status;
  }
  tova::extract_features(buffer);
  return tova::learn_feature_vector();
}
