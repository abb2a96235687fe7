// The engine's shared state and internal steps. Only the engine, its tests and the host
// tools include this; applications use Core/Inc/TovaCore.h.
#pragma once

#include "TovaCore.h"

#include <cstdint>

namespace tova {

inline constexpr int kAxes = AXIS_NUMBER;
inline constexpr int kSamples = DATA_INPUT_USER;
inline constexpr int kFeatures = 27;
inline constexpr int kBins = kSamples / 2;
// "x 1/256" in the feature formulas: a product with an exact power of two, the same bits as a
// division by 256.
inline constexpr float kOneOver256 = 0.00390625f;

// Everything learnt, in the order the members are documented; 260 bytes. On the target it
// lives in `.tova`, which start-up neither copies nor zeroes: init gives it its contents.
struct KnowledgeBuffer {
  tova_state status;
  uint32_t learn_count;
  uint8_t initialised;
  uint32_t calibration_count;
  float mean_peak_deviation;
  float mean_avg_deviation;
  float peak_weight;
  float avg_weight;
  float threshold_scale;
  float peak_threshold;
  float avg_threshold;
  float feature_mean[kFeatures];
  float feature_std[kFeatures];
};
static_assert(sizeof(KnowledgeBuffer) == 260);

extern KnowledgeBuffer knowledge_buffer;

// Engine settings outside the knowledge buffer.
extern float sensitivity;           // 1.0 from start-up; read by detection only
extern float last_detection_scale;  // 0 until init, then 2.4; detection's fallback scale

// Feature extraction's working memory (static, reused by every call).
extern float axis_signal[kSamples];
extern float axis_scratch[kSamples];
extern float axis_features[kAxes * kFeatures];  // element 3k + a: feature k of axis a
extern float feature_vector[kFeatures];

// Feature numbers: the index of each feature in the feature vector.
enum Feature : int {
  kSkewness = 0, kVariance = 1, kStdDev = 2, kShapeFactor = 3, kRms = 4, kPeak = 5,
  kPeakToPeak = 6, kDominantBin = 7, kPeakAmplitude = 8, kZeroCrossings = 9,
  kMeanCrossings = 10, kP95 = 11, kP75 = 12, kP5 = 13, kP25 = 14, kMinimum = 15,
  kMedian = 16, kMean = 17, kMaximum = 18, kTotalVariation = 19, kKurtosis = 20,
  kImpulseFactor = 21, kValueEntropy = 22, kAmplitudeSum = 23, kCrestFactor = 24,
  kClearanceFactor = 25, kSpectralEnergy = 26,
};

inline void store_feature(int feature, int axis, float value) {
  axis_features[kAxes * feature + axis] = value;
}

// Turns one buffer of DATA_INPUT_USER x AXIS_NUMBER interleaved samples into feature_vector.
void extract_features(const float *buffer);

// The time-domain features of one axis of the buffer; leaves the axis in axis_signal.
void time_domain_features(const float *buffer, int axis);

// Sorts axis_signal[first..last] ascending (both included), merging through axis_scratch.
void merge_sort(uint16_t first, uint16_t last);

struct OrderStatistics {
  float p5, p25, p75, p95, median, value_entropy;
};
// From the sorted axis_signal.
OrderStatistics order_statistics();

struct SpectrumFeatures {
  float dominant_bin, peak_amplitude, amplitude_sum, spectral_energy;
};
// From the 256 values samples[0], samples[stride], ... in time order; works in axis_signal
// and axis_scratch, and leaves the amplitude spectrum in axis_scratch[0..127].
SpectrumFeatures spectrum_features(const float *samples, int stride);
// The four features of an amplitude spectrum A[0..127]: the first index of the largest
// amplitude, that amplitude, and the sums of A[k] and of A[k]*A[k] from k = 0 upwards.
SpectrumFeatures amplitude_features(const float *amplitude);

// The transform's twiddle factors (twiddles.cpp): stage s's factor j at index 2^s - 1 + j.
struct Twiddle {
  float re, im;
};
extern const Twiddle fft_twiddles[kSamples - 1];

// ln(k/256) for k = 1..256, correctly rounded; index k - 1. The value entropy's only logarithm.
extern const float ln_share[kSamples];
// The value entropy's terms p ln p for p = k/256: the single-precision product
// (k x 1/256) x ln_share[k - 1]; index k - 1.
extern const float share_term[kSamples];

struct DeviationSummary {
  float peak;
  float average;
};
// Normalised deviation of feature_vector from feature_mean / feature_std, shared by learning
// and detection: d_i = |x_i - mean_i| / std_i, or 100 when std_i is 0 or d_i is NaN (a
// feature the model cannot normalise). peak = the largest d_i (strictly greater replaces);
// average = running mean a += (d_i - a) / i over i = 1..27, which stays +inf once a d_i is.
DeviationSummary deviation_summary();

// lo when v is NaN or at most lo; hi when v is at least hi; v otherwise. The lower bound goes
// through double-precision fmax, the upper through fminf.
float clamp(float v, double lo, float hi);

// Learning after its guard and the extraction: folds feature_vector into the knowledge buffer
// and returns (and stores) the new status.
tova_state learn_feature_vector();

// Detection's steps after the extraction. detection_scale() bounds sensitivity x 2.4 and
// updates last_detection_scale; anomaly_level() maps a deviation summary to [0, 10];
// similarity_score() turns that level into 0..100.
float detection_scale();
float anomaly_level(DeviationSummary deviation, float scale);
uint8_t similarity_score(float level);

}  // namespace tova
