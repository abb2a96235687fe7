// libFuzzer target: the engine driven with arbitrary float bit patterns (NaN, infinities,
// subnormals, huge counts), arbitrary power-up contents of the knowledge buffer, and an
// arbitrary sensitivity. Built with AddressSanitizer and UndefinedBehaviorSanitizer.
//
// Input: byte 0 = the plan (bits 0-2: learning calls after init beyond the ten that let
// detection score; bits 3-4: detections after them, 1..4);
// bytes 1..4 = sensitivity; bytes 5..264 = the knowledge buffer as found at power-up; the
// rest fills the sample buffers, cyclically, shifted for every call.
//
// Asserts: every result is a code the call may return; a score is 0..100 and a refusal 255.
#include "tova_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kPlanBytes = 1;
constexpr size_t kSensitivityBytes = sizeof(float);
constexpr size_t kHeaderBytes = kPlanBytes + kSensitivityBytes + sizeof(tova::KnowledgeBuffer);
constexpr size_t kShiftPerCall = 12;  // bytes: three samples' worth

float buffer[tova::kSamples * tova::kAxes];

void require(bool holds, const char *what, int value) {
  if (holds) return;
  std::fprintf(stderr, "engine_fuzz: %s (%d)\n", what, value);
  std::abort();
}

void fill_buffer(const uint8_t *samples, size_t size, size_t call) {
  auto *bytes = reinterpret_cast<uint8_t *>(buffer);
  for (size_t b = 0; b < sizeof buffer; ++b) {
    bytes[b] = size == 0 ? 0 : samples[(b + call * kShiftPerCall) % size];
  }
}

void learn(size_t call, const uint8_t *samples, size_t size, bool initialised) {
  fill_buffer(samples, size, call);
  const tova_state result = tova_anomalydetection_learn(buffer);
  if (initialised) {
    require(result == TOVA_NOT_ENOUGH_CALL_TO_LEARNING || result == TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE,
            "learn after init returned an unexpected code", result);
  } else {
    require(result == TOVA_INIT_FCT_NOT_CALLED || result == TOVA_NOT_ENOUGH_CALL_TO_LEARNING ||
                result == TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE,
            "learn returned an unexpected code", result);
  }
  require(tova::knowledge_buffer.status == result, "learn stored another status than it returned",
          tova::knowledge_buffer.status);
}

void detect(size_t call, const uint8_t *samples, size_t size) {
  fill_buffer(samples, size, call);
  uint8_t similarity = 77;
  const tova_state result = tova_anomalydetection_detect(buffer, &similarity);
  if (result == TOVA_OK) {
    require(similarity <= 100, "score out of 0..100", similarity);
  } else {
    require(result == TOVA_INIT_FCT_NOT_CALLED || result == TOVA_KNOWLEDGE_BUFFER_ERROR ||
                result == TOVA_NOT_ENOUGH_CALL_TO_LEARNING || result == TOVA_UNKNOWN_ERROR,
            "detect returned an unexpected code", result);
    require(similarity == 255, "refusal without 255", similarity);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const uint8_t plan = data[0];
  const uint8_t *samples = data + kHeaderBytes;
  const size_t sample_bytes = size - kHeaderBytes;
  size_t call = 0;

  // Power-up: whatever the RAM held. One learning and one detection call on it.
  std::memcpy(&tova::knowledge_buffer, data + kPlanBytes + kSensitivityBytes, sizeof(tova::KnowledgeBuffer));
  std::memcpy(&tova::sensitivity, data + kPlanBytes, sizeof(float));
  detect(call++, samples, sample_bytes);
  learn(call++, samples, sample_bytes, false);

  const tova_state init = tova_anomalydetection_init();
  require(init == TOVA_OK, "init's self-test failed", init);
  detect(call++, samples, sample_bytes);

  const int learning_calls = MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING + (plan & 0x07);
  for (int n = 0; n < learning_calls; ++n) learn(call++, samples, sample_bytes, true);
  const int detections = 1 + ((plan >> 3) & 0x03);
  for (int n = 0; n < detections; ++n) detect(call++, samples, sample_bytes);
  // A learning call after detection has begun, then detection with the default sensitivity.
  learn(call++, samples, sample_bytes, true);
  tova::sensitivity = 1.0f;
  detect(call++, samples, sample_bytes);
  return 0;
}
