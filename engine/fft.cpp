// Amplitude spectrum of one axis: radix-2 forward FFT of the 256 values, single precision,
// then the four spectral features.
//
// Contract (the operations and their order; how the work is laid out follows below):
// re = the values in bit-reversed order, im = +0; 8 decimation-in-time stages, stage s with
// butterflies l1 = 2^s apart: the butterfly of i and i1 = i + l1, twiddle u = (u1, u2),
//   t1 = u1*re[i1] - u2*im[i1]; t2 = u1*im[i1] + u2*re[i1];
//   re[i1] = re[i] - t1; re[i] = re[i] + t1; im[i1] = im[i] - t2; im[i] = im[i] + t2,
// every product computed, twiddles 1 and 0 included (0 x Inf is NaN). Stage s's twiddle for
// i mod 2 l1 = j is u_j of the half-angle recurrence u_0 = (1, 0), u_{j+1} = (c1*u1 - c2*u2,
// c2*u1 + c1*u2), after each stage c2 = -sqrt((1 - c1) * 0.5), c1 = sqrt((1 + c1) * 0.5) from
// (c1, c2) = (-1, 0) -- no sine or cosine, so every bit is fixed by + - x sqrt alone. The
// factors sit in fft_twiddles (twiddles.cpp, written by tools/gen_twiddles.py with exactly
// that recurrence; a test rebuilds it). Both parts are then scaled by 1/128 (2/N: a sinusoid
// of amplitude a with c whole periods, 1 <= c <= 127, shows about a in A[c-1]).
// A[k], k = 0..127, is |bin k+1| = sqrt(re^2 + im^2), left in axis_scratch[0..127]; bin 0
// (the sum) is not used and bin 128 is A[127].
//
// Layout, each step the contract's operations on the same values:
// - The first stage reads the samples straight from the caller's buffer in bit-reversed
//   order. Its twiddle is (1, 0) and its im inputs +0, so t1 = re[i1] and t2 = +0 + 0*re[i1],
//   which is +0 for a finite re[i1] and NaN otherwise -- the value of re[i1] - re[i1], which
//   it computes instead: the first stage has no products, and im needs no clearing.
// - The middle six stages run in pairs over groups of four values, each value loaded once and
//   stored once per pair, every butterfly loading its inputs before it stores.
// - The last stage computes only the outputs that become bins 1..128, each scaled, squared
//   and rooted at once.
#include "tova_internal.h"

#include <cmath>

namespace tova {

namespace {

constexpr int kStages = 8;  // log2(kSamples)
constexpr float kTwoOverN = 0.0078125f;

// rev8(2m) = rev7(m) for m = 0..127: where the first stage's pair m comes from; its partner
// rev8(2m + 1) is 128 further.
constexpr auto kFirstStageSource = [] {
  struct Table {
    uint8_t at[kSamples / 2];
  } table{};
  for (int m = 0; m < kSamples / 2; ++m) {
    int reversed = 0;
    for (int bit = 0; bit < kStages - 1; ++bit) reversed |= ((m >> bit) & 1) << (kStages - 2 - bit);
    table.at[m] = static_cast<uint8_t>(reversed);
  }
  return table;
}();

void first_stage(const float *samples, int stride, float *__restrict re, float *__restrict im) {
  for (int m = 0; m < kSamples / 2; ++m) {
    const int source = kFirstStageSource.at[m];
    const float a = samples[stride * source];
    const float b = samples[stride * (source + kSamples / 2)];
    const float t2 = b - b;
    re[2 * m] = a + b;
    re[2 * m + 1] = a - b;
    im[2 * m] = t2;
    im[2 * m + 1] = t2;
  }
}

struct Complex {
  float re, im;
};

inline void butterfly(Complex &x, Complex &x1, Twiddle u) {
  const float t1 = u.re * x1.re - u.im * x1.im;
  const float t2 = u.re * x1.im + u.im * x1.re;
  x1.re = x.re - t1;
  x.re = x.re + t1;
  x1.im = x.im - t2;
  x.im = x.im + t2;
}

// Stages with l1 and 2 l1: values i, i + l1, i + 2 l1, i + 3 l1 for i mod 4 l1 = j < l1 meet
// only each other in both stages.
void two_stages(int l1, float *__restrict re, float *__restrict im) {
  const Twiddle *first = &fft_twiddles[l1 - 1];
  const Twiddle *second = &fft_twiddles[2 * l1 - 1];
  for (int j = 0; j < l1; ++j) {
    const Twiddle u = first[j];
    const Twiddle v = second[j];
    const Twiddle w = second[j + l1];
    for (int i = j; i < kSamples; i += 4 * l1) {
      Complex a{re[i], im[i]};
      Complex b{re[i + l1], im[i + l1]};
      Complex c{re[i + 2 * l1], im[i + 2 * l1]};
      Complex d{re[i + 3 * l1], im[i + 3 * l1]};
      butterfly(a, b, u);
      butterfly(c, d, u);
      butterfly(a, c, v);
      butterfly(b, d, w);
      re[i] = a.re;
      im[i] = a.im;
      re[i + l1] = b.re;
      im[i + l1] = b.im;
      re[i + 2 * l1] = c.re;
      im[i + 2 * l1] = c.im;
      re[i + 3 * l1] = d.re;
      im[i + 3 * l1] = d.im;
    }
  }
}

// |bin| from the unscaled bin: both parts scaled, then the power, then its root.
inline float amplitude(float bin_re, float bin_im) {
  const float scaled_re = bin_re * kTwoOverN;
  const float scaled_im = bin_im * kTwoOverN;
  return sqrtf(scaled_re * scaled_re + scaled_im * scaled_im);
}

// The last stage (l1 = 128): bin j = x[j] + t for j = 1..127 and bin 128 = x[0] - t of j = 0,
// as amplitudes into amplitude[0..127], which is im itself: A[j-1] overwrites im[j-1] only once
// it has been read, and bin 128 is made first because it needs im[0].
void last_stage(const float *__restrict re, float *__restrict im) {
  constexpr int l1 = kSamples / 2;
  const Twiddle *twiddle = &fft_twiddles[l1 - 1];
  Complex top{re[0], im[0]};
  Complex bottom{re[l1], im[l1]};
  butterfly(top, bottom, twiddle[0]);
  const float last_amplitude = amplitude(bottom.re, bottom.im);
  for (int j = 1; j < l1; ++j) {
    const Twiddle u = twiddle[j];
    const float x1_re = re[j + l1];
    const float x1_im = im[j + l1];
    const float t1 = u.re * x1_re - u.im * x1_im;
    const float t2 = u.re * x1_im + u.im * x1_re;
    im[j - 1] = amplitude(re[j] + t1, im[j] + t2);
  }
  im[l1 - 1] = last_amplitude;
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

SpectrumFeatures spectrum_features(const float *samples, int stride) {
  float *re = axis_signal;
  float *im = axis_scratch;
  first_stage(samples, stride, re, im);
  for (int l1 = 2; l1 < kSamples / 2; l1 *= 4) two_stages(l1, re, im);
  last_stage(re, im);
  return amplitude_features(im);
}

}  // namespace tova
