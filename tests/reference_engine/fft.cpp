// Amplitude spectrum of one axis: in-place radix-2 forward FFT of the 256 values, single
// precision, then the four spectral features.
//
// re = axis_signal (time order on entry), im = axis_scratch (cleared here). Bit-reversal
// permutation, then 8 decimation-in-time stages whose twiddle factors come from the
// half-angle recurrence c2 = -sqrt((1 - c1) * 0.5), c1 = sqrt((1 + c1) * 0.5) starting at
// (c1, c2) = (-1, 0) -- no sine, cosine or table, so every bit is fixed by + - x sqrt alone.
// Butterflies: t1 = u1*re[i1] - u2*im[i1]; t2 = u1*im[i1] + u2*re[i1]; i1 gets x[i] - t,
// i gets x[i] + t. Both parts are then scaled by 1/128 (2/N: a sinusoid of amplitude a
// with c whole periods, 1 <= c <= 127, shows about a in A[c-1]).
// A[k], k = 0..127, is |bin k+1| = sqrt(re^2 + im^2), left in axis_scratch[0..127]; bin 0
// (the sum) is not used and bin 128 is A[127].
#include "tova_internal.h"

#include <cmath>
#include <cstring>

namespace tova {

namespace {

constexpr int kStages = 8;  // log2(kSamples)
constexpr float kTwoOverN = 0.0078125f;
constexpr float kHalf = 0.5f;

void bit_reverse_real_parts(float *re) {
  int j = 0;
  for (int i = 0; i < kSamples - 1; ++i) {
    if (j > i) {
      const float swapped = re[i];
      re[i] = re[j];
      re[j] = swapped;
    }
    int k = kSamples / 2;
    while (k <= j) {
      j -= k;
      k /= 2;
    }
    j += k;
  }
}

void transform(float *re, float *im) {
  std::memset(im, 0, sizeof(float) * kSamples);
  bit_reverse_real_parts(re);

  float c1 = -1.0f;
  float c2 = 0.0f;
  int l2 = 1;
  for (int stage = 0; stage < kStages; ++stage) {
    const int l1 = l2;
    l2 = 2 * l2;
    float u1 = 1.0f;
    float u2 = 0.0f;
    for (int j = 0; j < l1; ++j) {
      for (int i = j; i < kSamples; i += l2) {
        const int i1 = i + l1;
        const float t1 = u1 * re[i1] - u2 * im[i1];
        const float t2 = u1 * im[i1] + u2 * re[i1];
        re[i1] = re[i] - t1;
        re[i] = re[i] + t1;
        im[i1] = im[i] - t2;
        im[i] = im[i] + t2;
      }
      const float z = c1 * u1 - c2 * u2;
      u2 = c2 * u1 + c1 * u2;
      u1 = z;
    }
    c2 = -sqrtf((1.0f - c1) * kHalf);
    c1 = sqrtf((1.0f + c1) * kHalf);
  }

  for (int i = 0; i < kSamples; ++i) {
    re[i] = re[i] * kTwoOverN;
    im[i] = im[i] * kTwoOverN;
  }
}

// Bins 1..128 into amplitude[0..127]; amplitude aliases im, and the power of bin k+1 is
// stored at k only after im[k+1] has been read for it.
void amplitudes(const float *re, float *im) {
  for (int k = 0; k < kBins; ++k) im[k] = re[k + 1] * re[k + 1] + im[k + 1] * im[k + 1];
  for (int k = 0; k < kBins; ++k) im[k] = sqrtf(im[k]);
}

}  // namespace

SpectrumFeatures amplitude_features(const float *amplitude) {
  float best = amplitude[0];
  int best_bin = 0;
  float sum = amplitude[0];
  float energy = amplitude[0] * amplitude[0];
  for (int k = 1; k < kBins; ++k) {
    const float a = amplitude[k];
    if (a > best) {
      best = a;
      best_bin = k;
    }
    sum = sum + a;
    energy = energy + a * a;
  }
  return {static_cast<float>(best_bin), best, sum, energy};
}

SpectrumFeatures spectrum_features() {
  transform(axis_signal, axis_scratch);
  amplitudes(axis_signal, axis_scratch);
  return amplitude_features(axis_scratch);
}

}  // namespace tova
