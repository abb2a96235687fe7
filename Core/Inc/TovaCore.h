/*
 * TovaCore: anomaly detection on buffers of 3-axis vibration samples.
 *
 * Calling order: tova_anomalydetection_init() once; tova_anomalydetection_learn() on at
 * least MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING buffers of normal behaviour; then
 * tova_anomalydetection_detect() once per buffer to be judged. A buffer is DATA_INPUT_USER
 * samples of AXIS_NUMBER floats, interleaved x, y, z (raw sensor counts, no scaling); the
 * engine reads it during the call only.
 *
 * All state is static; nothing is allocated; the calls are not re-entrant.
 * Usable from C and C++.
 */
#ifndef TOVACORE_H
#define TOVACORE_H

#include <stdint.h>

#define AXIS_NUMBER 3
#define DATA_INPUT_USER 256
#define MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING 10

#ifdef __cplusplus
enum tova_state : uint8_t {
#else
typedef uint8_t tova_state;
enum {
#endif
  TOVA_OK = 0,
  TOVA_INIT_FCT_NOT_CALLED = 123,
  TOVA_KNOWLEDGE_BUFFER_ERROR = 125,
  TOVA_NOT_ENOUGH_CALL_TO_LEARNING = 126,
  TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE = 127,
  TOVA_UNKNOWN_ERROR = 128,
  TOVA_COMPILER_ERROR = 129
};

#ifdef __cplusplus
extern "C" {
#endif

/* Resets everything learnt and runs the floating-point self-test:
 * TOVA_OK, or TOVA_COMPILER_ERROR when the self-test fails (the engine still works). */
tova_state tova_anomalydetection_init(void);

/* Folds one buffer of normal behaviour into the knowledge buffer.
 * TOVA_INIT_FCT_NOT_CALLED, TOVA_NOT_ENOUGH_CALL_TO_LEARNING (fewer than 10 calls so far)
 * or TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE. */
tova_state tova_anomalydetection_learn(const float *buffer);

/* Scores one buffer: *similarity becomes 0 (anomalous) .. 100 (normal) and TOVA_OK is
 * returned; on refusal (init not run, fewer than 10 learning calls, or a refusal state) the
 * refusal code is returned and *similarity is 255. */
tova_state tova_anomalydetection_detect(const float *buffer, uint8_t *similarity);

/* Weak: the self-test's minimum. An application may link its own in its place. */
float _fminf(float a, float b);

#ifdef __cplusplus
}
#endif

#endif /* TOVACORE_H */
