// Feature extraction: one buffer of 256 interleaved x, y, z samples -> 27 features.
//
// Per axis, in order: time-domain statistics of the values in time order (here), order
// statistics of the sorted values (order_statistics.cpp), the amplitude spectrum
// (fft.cpp). Feature k of axis a goes to axis_features[3k + a]; feature_vector[k] is
// then sqrt((f_x*f_x + f_y*f_y) + f_z*f_z), each square rounded by itself.
//
// Time-domain contract, x_i = axis value i in time order, i = 0..255:
//   every sum starts with element 0's term and adds elements 1, 2, ... in ascending order;
//   "x 1/256" is a product with 0.00390625 (the same bits as a division by 256);
//   m = (sum x_i) x 1/256; d_i = x_i - m (rounded); var = (sum d_i*d_i) x 1/256, population
//   variance; sigma = sqrt(var); Q3 = sum (d_i*d_i)*d_i; Q4 = sum ((d_i*d_i)*d_i)*d_i;
//   mabs = (sum |x_i|) x 1/256; rms = sqrt((sum x_i*x_i) x 1/256);
//   msr = (sum sqrt|x_i|) x 1/256; peak = |x_max| if |x_min| < |x_max| else |x_min|.
//   Powers of sigma are repeated products, never pow(). A crossing is a rounded product of
//   neighbours below 0, so a sample of exactly 0 (or exactly the mean) crosses nothing.
// Nothing guards a divisor: a constant axis gives NaN skewness and kurtosis (0/0), an
// all-zero axis also NaN shape, impulse, crest and clearance factors. Non-finite samples
// propagate into the features unchecked.
#include "tova_internal.h"

#include <cmath>

namespace tova {

float axis_signal[kSamples];
float axis_scratch[kSamples];
float axis_features[kAxes * kFeatures];
float feature_vector[kFeatures];

namespace {

constexpr float kExcessKurtosisOffset = 3.0f;

void store(int feature, int axis, float value) { axis_features[kAxes * feature + axis] = value; }

void copy_axis(const float *buffer, int axis) {
  for (int i = 0; i < kSamples; ++i) axis_signal[i] = buffer[kAxes * i + axis];
}

// Two passes over axis_signal: the first for everything that does not need the mean, the
// second for the deviations from it.
void time_domain_features(int axis) {
  const float *x = axis_signal;

  float sum = x[0];
  float sum_abs = std::fabs(x[0]);
  float sum_squares = x[0] * x[0];
  float sum_sqrt_abs = sqrtf(std::fabs(x[0]));
  float minimum = x[0];
  float maximum = x[0];
  float total_variation = 0.0f;
  int zero_crossings = 0;
  for (int i = 1; i < kSamples; ++i) {
    const float v = x[i];
    sum = sum + v;
    sum_abs = sum_abs + std::fabs(v);
    sum_squares = sum_squares + v * v;
    sum_sqrt_abs = sum_sqrt_abs + sqrtf(std::fabs(v));
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
    const float step = std::fabs(v - x[i - 1]);
    // The variation sum starts with its first difference, not with 0 + it.
    total_variation = i == 1 ? step : total_variation + step;
    if (x[i - 1] * v < 0.0f) ++zero_crossings;
  }

  const float mean = sum * kOneOver256;

  float d = x[0] - mean;
  float d_squared = d * d;
  float d_cubed = d_squared * d;
  float sum_d_squared = d_squared;
  float q3 = d_cubed;
  float q4 = d_cubed * d;
  int mean_crossings = 0;
  for (int i = 1; i < kSamples; ++i) {
    const float previous_d = d;
    d = x[i] - mean;
    d_squared = d * d;
    d_cubed = d_squared * d;
    sum_d_squared = sum_d_squared + d_squared;
    q3 = q3 + d_cubed;
    q4 = q4 + d_cubed * d;
    if (previous_d * d < 0.0f) ++mean_crossings;
  }

  const float variance = sum_d_squared * kOneOver256;
  const float sigma = sqrtf(variance);
  const float sigma_cubed = (sigma * sigma) * sigma;
  const float sigma_fourth = sigma_cubed * sigma;
  const float mean_abs = sum_abs * kOneOver256;
  const float rms = sqrtf(sum_squares * kOneOver256);
  const float mean_sqrt_abs = sum_sqrt_abs * kOneOver256;
  const float abs_min = std::fabs(minimum);
  const float abs_max = std::fabs(maximum);
  const float peak = abs_min < abs_max ? abs_max : abs_min;

  store(kMinimum, axis, minimum);
  store(kMaximum, axis, maximum);
  store(kPeakToPeak, axis, maximum - minimum);
  store(kPeak, axis, peak);
  store(kMean, axis, mean);
  store(kVariance, axis, variance);
  store(kStdDev, axis, sigma);
  store(kSkewness, axis, (q3 / sigma_cubed) * kOneOver256);
  store(kKurtosis, axis, (q4 / sigma_fourth) * kOneOver256 - kExcessKurtosisOffset);
  store(kZeroCrossings, axis, static_cast<float>(zero_crossings));
  store(kMeanCrossings, axis, static_cast<float>(mean_crossings));
  store(kRms, axis, rms);
  store(kShapeFactor, axis, rms / mean_abs);
  store(kImpulseFactor, axis, peak / mean_abs);
  store(kClearanceFactor, axis, peak / (mean_sqrt_abs * mean_sqrt_abs));
  store(kCrestFactor, axis, peak / rms);
  store(kTotalVariation, axis, total_variation);
}

void sorted_features(int axis) {
  merge_sort(0, kSamples - 1);
  const OrderStatistics order = order_statistics();
  store(kP5, axis, order.p5);
  store(kP25, axis, order.p25);
  store(kP75, axis, order.p75);
  store(kP95, axis, order.p95);
  store(kMedian, axis, order.median);
  store(kValueEntropy, axis, order.value_entropy);
}

void spectral_features(int axis) {
  const SpectrumFeatures spectrum = spectrum_features();
  store(kDominantBin, axis, spectrum.dominant_bin);
  store(kPeakAmplitude, axis, spectrum.peak_amplitude);
  store(kAmplitudeSum, axis, spectrum.amplitude_sum);
  store(kSpectralEnergy, axis, spectrum.spectral_energy);
}

}  // namespace

void extract_features(const float *buffer) {
  for (int axis = 0; axis < kAxes; ++axis) {
    copy_axis(buffer, axis);
    time_domain_features(axis);
    sorted_features(axis);
    // The sort destroyed the time order the transform needs.
    copy_axis(buffer, axis);
    spectral_features(axis);
  }
  for (int k = 0; k < kFeatures; ++k) {
    const float fx = axis_features[kAxes * k];
    const float fy = axis_features[kAxes * k + 1];
    const float fz = axis_features[kAxes * k + 2];
    feature_vector[k] = sqrtf((fx * fx + fy * fy) + fz * fz);
  }
}

}  // namespace tova
