// Feature extraction: one buffer of 256 interleaved x, y, z samples -> 27 features.
//
// Per axis, in order: time-domain statistics of the values in time order, which also copy the
// axis into axis_signal (time_domain.cpp); order statistics of the sorted values
// (order_statistics.cpp); the amplitude spectrum, read from the buffer again because the sort
// destroyed the time order (fft.cpp). Feature k of axis a goes to axis_features[3k + a];
// feature_vector[k] is then sqrt((f_x*f_x + f_y*f_y) + f_z*f_z), each square rounded by itself.
#include "tova_internal.h"

#include <cmath>

namespace tova {

float axis_signal[kSamples];
float axis_scratch[kSamples];
float axis_features[kAxes * kFeatures];
float feature_vector[kFeatures];

namespace {

void sorted_features(int axis) {
  merge_sort(0, kSamples - 1);
  const OrderStatistics order = order_statistics();
  store_feature(kP5, axis, order.p5);
  store_feature(kP25, axis, order.p25);
  store_feature(kP75, axis, order.p75);
  store_feature(kP95, axis, order.p95);
  store_feature(kMedian, axis, order.median);
  store_feature(kValueEntropy, axis, order.value_entropy);
}

void spectral_features(const float *buffer, int axis) {
  const SpectrumFeatures spectrum = spectrum_features(buffer + axis, kAxes);
  store_feature(kDominantBin, axis, spectrum.dominant_bin);
  store_feature(kPeakAmplitude, axis, spectrum.peak_amplitude);
  store_feature(kAmplitudeSum, axis, spectrum.amplitude_sum);
  store_feature(kSpectralEnergy, axis, spectrum.spectral_energy);
}

}  // namespace

void extract_features(const float *buffer) {
  for (int axis = 0; axis < kAxes; ++axis) {
    time_domain_features(buffer, axis);
    sorted_features(axis);
    spectral_features(buffer, axis);
  }
  for (int k = 0; k < kFeatures; ++k) {
    const float fx = axis_features[kAxes * k];
    const float fy = axis_features[kAxes * k + 1];
    const float fz = axis_features[kAxes * k + 2];
    feature_vector[k] = sqrtf((fx * fx + fy * fy) + fz * fz);
  }
}

}  // namespace tova
