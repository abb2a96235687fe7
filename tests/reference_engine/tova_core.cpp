// The engine's shared state, initialisation and the arithmetic that learning and detection
// share: the clamp and the deviation summary.
//
// Numeric contract for the whole engine: IEEE 754 single precision, round to nearest even,
// subnormals kept, every +, -, x, / and sqrt rounded by itself in the order written here (no
// fused multiply-add, no reassociation, no wider intermediates; see cmake/BitExact.cmake).
// Double precision appears in exactly two places: the clamp's lower bound and the detection
// scale product. A division by a count converts the count to float first.
#include "tova_internal.h"

#include <cmath>
#include <cstring>

namespace tova {

// `.tova` is neither copied nor zeroed at start-up: until init runs, this holds whatever the
// RAM held, which is why learning checks `initialised` before anything else.
#if defined(__arm__)
__attribute__((section(".tova")))
#endif
KnowledgeBuffer knowledge_buffer;

float sensitivity = 1.0f;
float last_detection_scale;

namespace {

constexpr float kInitialWeight = 0.87f;
constexpr float kInitialThresholdScale = 0.6f;
constexpr float kInitialPeakThreshold = 3.0f;
constexpr float kInitialAvgThreshold = 1.0f;
constexpr float kInitialDetectionScale = 2.4f;
// A feature the model cannot normalise (standard deviation 0, or a deviation that is NaN)
// counts as this many standard deviations away.
constexpr float kUnnormalisableDeviation = 100.0f;

}  // namespace

float clamp(float v, double lo, float hi) {
  // fmax returns the other argument when one is NaN, so a NaN v becomes lo; widening v and
  // narrowing the result back are exact.
  const float at_least_lo = static_cast<float>(std::fmax(static_cast<double>(v), lo));
  return fminf(at_least_lo, hi);
}

// For i = 1..27: d_i = |x - mean| / std (100 when std is exactly 0 or when d is NaN);
// a = a + (d_i - a) / i (difference, quotient, sum); p = d_i when d_i > p (strict).
// Once a deviation is +infinity the running mean stays +infinity: the update would otherwise
// form inf - inf = NaN at the next finite deviation.
DeviationSummary deviation_summary() {
  float peak = 0.0f;
  float average = 0.0f;
  for (int i = 0; i < kFeatures; ++i) {
    const float std_dev = knowledge_buffer.feature_std[i];
    float d = kUnnormalisableDeviation;
    if (std_dev != 0.0f) {
      float difference = feature_vector[i] - knowledge_buffer.feature_mean[i];
      if (difference < 0.0f) difference = -difference;
      d = difference / std_dev;
      if (std::isnan(d)) d = kUnnormalisableDeviation;
    }
    if (average != INFINITY) average = average + (d - average) / static_cast<float>(i + 1);
    if (d > peak) peak = d;
  }
  return {peak, average};
}

}  // namespace tova

using tova::knowledge_buffer;

extern "C" __attribute__((weak)) float _fminf(float a, float b) { return fminf(a, b); }

extern "C" tova_state tova_anomalydetection_init(void) {
  std::memset(knowledge_buffer.feature_mean, 0, sizeof knowledge_buffer.feature_mean);
  std::memset(knowledge_buffer.feature_std, 0, sizeof knowledge_buffer.feature_std);
  knowledge_buffer.mean_peak_deviation = 0.0f;
  knowledge_buffer.mean_avg_deviation = 0.0f;
  knowledge_buffer.peak_threshold = tova::kInitialPeakThreshold;
  knowledge_buffer.threshold_scale = tova::kInitialThresholdScale;
  tova::last_detection_scale = tova::kInitialDetectionScale;
  knowledge_buffer.avg_weight = tova::kInitialWeight;
  knowledge_buffer.peak_weight = tova::kInitialWeight;
  knowledge_buffer.calibration_count = 0;
  knowledge_buffer.status = TOVA_OK;
  knowledge_buffer.avg_threshold = tova::kInitialAvgThreshold;
  knowledge_buffer.initialised = 1;

  // Self-test of the floating-point support: a wrong ABI or a broken library minimum shows
  // here. The comparison is quiet, and an unordered result fails it.
  const float minimum = _fminf(1.1f, 2.1f);
  if (!(minimum == 1.1f)) knowledge_buffer.status = TOVA_COMPILER_ERROR;
  knowledge_buffer.learn_count = 0;
  return knowledge_buffer.status;
}
