// Detection: scores one buffer against the knowledge buffer, 0 (anomalous) .. 100 (normal).
//
// S = float(double(sensitivity) * 2.4), bounded to [0.01, 100]; a non-positive or NaN S
// falls back to last_detection_scale, and a usable one is remembered there. gain = S * 1.5.
// With (p, a) the buffer's deviation summary, in exactly this order:
//   t = clamp(((p*S / peak_threshold - 1) doubled) * peak_weight, 0, 2)
//   level = clamp((((a*S / avg_threshold - 1) doubled) * avg_weight + t) * gain, 0, 10)
//   similarity = truncate((10 - level) * 10)
// Doubling is x + x (exact). A NaN at either clamp becomes its lower bound, +infinity its
// upper bound, so a score in [0, 100] is always written once the guards pass.
#include "tova_internal.h"

namespace tova {

namespace {

constexpr uint8_t kRefused = 255;
constexpr double kScaleFactor = 2.4;  // a double: the product is rounded once to float
constexpr float kMinScale = 0.01f;
constexpr float kMaxScale = 100.0f;
constexpr float kGainPerScale = 1.5f;
constexpr double kPeakTermMin = 0.0;
constexpr float kPeakTermMax = 2.0f;
constexpr double kLevelMin = 0.0;
constexpr float kLevelMax = 10.0f;
constexpr float kPointsPerLevel = 10.0f;

bool refuses_in_status(tova_state status) {
  return status == TOVA_KNOWLEDGE_BUFFER_ERROR || status == TOVA_NOT_ENOUGH_CALL_TO_LEARNING ||
         status == TOVA_UNKNOWN_ERROR;
}

// (deviation * scale / threshold - 1), doubled, times the weight.
float weighted_excess(float deviation, float scale, float threshold, float weight) {
  float e = deviation * scale;
  e = e / threshold;
  e = e - 1.0f;
  e = e + e;
  return e * weight;
}

}  // namespace

float detection_scale() {
  const auto scale = static_cast<float>(static_cast<double>(sensitivity) * kScaleFactor);
  if (scale >= kMinScale) {
    last_detection_scale = scale <= kMaxScale ? scale : kMaxScale;
  } else if (scale > 0.0f) {
    last_detection_scale = kMinScale;
  }
  return last_detection_scale;
}

float anomaly_level(DeviationSummary deviation, float scale) {
  const KnowledgeBuffer &kb = knowledge_buffer;
  const float gain = scale * kGainPerScale;
  const float peak_term = clamp(
      weighted_excess(deviation.peak, scale, kb.peak_threshold, kb.peak_weight), kPeakTermMin,
      kPeakTermMax);
  float level = weighted_excess(deviation.average, scale, kb.avg_threshold, kb.avg_weight);
  level = level + peak_term;
  level = level * gain;
  return clamp(level, kLevelMin, kLevelMax);
}

uint8_t similarity_score(float level) {
  float r = kLevelMax - level;
  r = r * kPointsPerLevel;
  return static_cast<uint8_t>(r);  // truncation toward zero: 59.91 scores 59
}

}  // namespace tova

extern "C" tova_state tova_anomalydetection_detect(const float *buffer, uint8_t *similarity) {
  tova::KnowledgeBuffer &kb = tova::knowledge_buffer;
  *similarity = tova::kRefused;
  // Without init the knowledge buffer holds whatever the RAM held: nothing to score against.
  if (kb.initialised != 1) return TOVA_INIT_FCT_NOT_CALLED;
  if (tova::refuses_in_status(kb.status)) return kb.status;
  if (kb.learn_count < MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING) {
    kb.status = TOVA_NOT_ENOUGH_CALL_TO_LEARNING;
    return kb.status;
  }
  tova::extract_features(buffer);
  const float scale = tova::detection_scale();
  const float level = tova::anomaly_level(tova::deviation_summary(), scale);
  *similarity = tova::similarity_score(level);
  return TOVA_OK;
}
