// Time-domain statistics of one axis, the values in time order.
//
// Contract, x_i = axis value i in time order, i = 0..255:
//   every sum starts with element 0's term and adds elements 1, 2, ... in ascending order;
//   "x 1/256" is a product with 0.00390625 (the same bits as a division by 256);
//   m = (sum x_i) x 1/256; d_i = x_i - m (rounded); var = (sum d_i*d_i) x 1/256, population
//   variance; sigma = sqrt(var); Q3 = sum (d_i*d_i)*d_i; Q4 = sum ((d_i*d_i)*d_i)*d_i;
//   mabs = (sum |x_i|) x 1/256; rms = sqrt((sum x_i*x_i) x 1/256);
//   msr = (sum sqrt|x_i|) x 1/256; peak = |x_max| if |x_min| < |x_max| else |x_min|, where
//   x_min and x_max are replaced only by a value strictly below or above them (a NaN never);
//   total variation = sum |x_i - x_{i-1}| over i = 1..255, starting with the first difference.
//   Powers of sigma are repeated products, never pow(). A crossing is a rounded product of
//   neighbours below 0, so a sample of exactly 0 (or exactly the mean) crosses nothing.
// Nothing guards a divisor: a constant axis gives NaN skewness and kurtosis (0/0), an
// all-zero axis also NaN shape, impulse, crest and clearance factors. Non-finite samples
// propagate into the features unchecked.
//
// Two passes: the first reads the axis out of the interleaved buffer into axis_signal and
// gathers everything that does not need the mean; the second, over axis_signal, the
// deviations from it.
#include "tova_internal.h"

#include <cmath>

namespace tova {

namespace {

constexpr float kExcessKurtosisOffset = 3.0f;

// The first pass's sums, minimum and maximum, each started with element 0.
struct FirstPass {
  float sum, sum_abs, sum_squares, sum_sqrt_abs, minimum, maximum;

  explicit FirstPass(float v)
      : sum(v), sum_abs(std::fabs(v)), sum_squares(v * v), sum_sqrt_abs(sqrtf(std::fabs(v))),
        minimum(v), maximum(v) {}

  void add(float v) {
    sum = sum + v;
    sum_abs = sum_abs + std::fabs(v);
    sum_squares = sum_squares + v * v;
    sum_sqrt_abs = sum_sqrt_abs + sqrtf(std::fabs(v));
    if (v < minimum) minimum = v;
    if (v > maximum) maximum = v;
  }
};

}  // namespace

void time_domain_features(const float *buffer, int axis) {
  const float *in = buffer + axis;
  float *x = axis_signal;

  float previous = in[0];
  x[0] = previous;
  FirstPass first(previous);
  float v = in[kAxes];
  x[1] = v;
  first.add(v);
  float total_variation = std::fabs(v - previous);
  int zero_crossings = previous * v < 0.0f ? 1 : 0;
  previous = v;
  for (int i = 2; i < kSamples; ++i) {
    v = in[kAxes * i];
    x[i] = v;
    first.add(v);
    total_variation = total_variation + std::fabs(v - previous);
    if (previous * v < 0.0f) ++zero_crossings;
    previous = v;
  }

  const float mean = first.sum * kOneOver256;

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
  const float mean_abs = first.sum_abs * kOneOver256;
  const float rms = sqrtf(first.sum_squares * kOneOver256);
  const float mean_sqrt_abs = first.sum_sqrt_abs * kOneOver256;
  const float abs_min = std::fabs(first.minimum);
  const float abs_max = std::fabs(first.maximum);
  const float peak = abs_min < abs_max ? abs_max : abs_min;

  store_feature(kMinimum, axis, first.minimum);
  store_feature(kMaximum, axis, first.maximum);
  store_feature(kPeakToPeak, axis, first.maximum - first.minimum);
  store_feature(kPeak, axis, peak);
  store_feature(kMean, axis, mean);
  store_feature(kVariance, axis, variance);
  store_feature(kStdDev, axis, sigma);
  store_feature(kSkewness, axis, (q3 / sigma_cubed) * kOneOver256);
  store_feature(kKurtosis, axis, (q4 / sigma_fourth) * kOneOver256 - kExcessKurtosisOffset);
  store_feature(kZeroCrossings, axis, static_cast<float>(zero_crossings));
  store_feature(kMeanCrossings, axis, static_cast<float>(mean_crossings));
  store_feature(kRms, axis, rms);
  store_feature(kShapeFactor, axis, rms / mean_abs);
  store_feature(kImpulseFactor, axis, peak / mean_abs);
  store_feature(kClearanceFactor, axis, peak / (mean_sqrt_abs * mean_sqrt_abs));
  store_feature(kCrestFactor, axis, peak / rms);
  store_feature(kTotalVariation, axis, total_variation);
}

}  // namespace tova
