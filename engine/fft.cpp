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
// - The stages run in pairs over groups of four values that meet only each other in both,
//   each value loaded once and stored once per pair.
// - The first pair reads the samples straight from the caller's buffer in bit-reversed order.
//   The first stage's twiddle is (1, 0) and its im inputs +0, so t1 = re[i1] and
//   t2 = +0 + 0*re[i1], which is +0 for a finite re[i1] and NaN otherwise -- the value of
//   re[i1] - re[i1], which it computes instead: that stage has no products, and im needs no
//   clearing. (From the second stage on every product is computed.)
// - The last stage computes only the outputs that become bins 1..128, each scaled, squared
//   and rooted at once.
#include "tova_internal.h"

#include <cmath>

namespace tova {

namespace {

constexpr int kStages = 8;  // log2(kSamples)
constexpr float kTwoOverN = 0.0078125f;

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

// The first stage's butterfly: twiddle (1, 0), both im inputs +0 (see the head of the file).
inline void first_butterfly(float a, float b, Complex &x, Complex &x1) {
  const float t2 = b - b;
  x = {a + b, t2};
  x1 = {a - b, t2};
}

// rev8(4m) = rev6(m) for m = 0..63: where the first pass's group m comes from; rev8(4m + q)
// is that plus 128, 64 and 192 for q = 1, 2, 3.
constexpr auto kGroupSource = [] {
  struct Table {
    uint8_t at[kSamples / 4];
  } table{};
  for (int m = 0; m < kSamples / 4; ++m) {
    int reversed = 0;
    for (int bit = 0; bit < kStages - 2; ++bit) reversed |= ((m >> bit) & 1) << (kStages - 3 - bit);
    table.at[m] = static_cast<uint8_t>(reversed);
  }
  return table;
}();

// Stages with l1 = 1 and 2, the values read from the caller's buffer in bit-reversed order.
void first_two_stages(const float *samples, int stride, float *__restrict re, float *__restrict im) {
  const Twiddle u = fft_twiddles[1];
  const Twiddle w = fft_twiddles[2];
  for (int m = 0; m < kSamples / 4; ++m) {
    const float *source = samples + stride * kGroupSource.at[m];
    Complex a, b, c, d;
    first_butterfly(source[0], source[stride * 128], a, b);
    first_butterfly(source[stride * 64], source[stride * 192], c, d);
    butterfly(a, c, u);
    butterfly(b, d, w);
    re[4 * m] = a.re;
    im[4 * m] = a.im;
    re[4 * m + 1] = b.re;
    im[4 * m + 1] = b.im;
    re[4 * m + 2] = c.re;
    im[4 * m + 2] = c.im;
    re[4 * m + 3] = d.re;
    im[4 * m + 3] = d.im;
  }
}

// Stages with l1 and 2 l1: values i, i + l1, i + 2 l1, i + 3 l1 for i mod 4 l1 = j < l1 meet
// only each other in both stages. (A constant l1 makes the four offsets constants.)
template <int l1>
void two_stages(float *__restrict re, float *__restrict im) {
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

// The top output of the last stage's butterfly, the only one that becomes a bin (but for
// j = 0).
inline Complex top_output(Complex x, Complex x1, Twiddle u) {
  const float t1 = u.re * x1.re - u.im * x1.im;
  const float t2 = u.re * x1.im + u.im * x1.re;
  return {x.re + t1, x.im + t2};
}

// Stages with l1 = 64 and 128 over the groups j, j + 64, j + 128, j + 192, j = 0..63. The
// last stage yields bin j and bin j + 64 (and, for j = 0, bin 128 instead of bin 0), written
// as amplitudes into amplitude[0..127], which is im itself: A[k] overwrites im[k] only once
// group k + 1 - 64 or k + 1 has read it, which is why group 0's two are written last.
void last_two_stages(const float *__restrict re, float *__restrict im) {
  constexpr int l1 = kSamples / 4;
  const Twiddle *first = &fft_twiddles[l1 - 1];
  const Twiddle *second = &fft_twiddles[2 * l1 - 1];
  auto group = [&](int j, Complex &a, Complex &b, Complex &c, Complex &d) {
    a = {re[j], im[j]};
    b = {re[j + l1], im[j + l1]};
    c = {re[j + 2 * l1], im[j + 2 * l1]};
    d = {re[j + 3 * l1], im[j + 3 * l1]};
    butterfly(a, b, first[j]);
    butterfly(c, d, first[j]);
  };
  Complex a, b, c, d;
  group(0, a, b, c, d);
  butterfly(a, c, second[0]);
  const Complex bin_64 = top_output(b, d, second[l1]);
  const float amplitude_64 = amplitude(bin_64.re, bin_64.im);
  const float amplitude_128 = amplitude(c.re, c.im);
  for (int j = 1; j < l1; ++j) {
    group(j, a, b, c, d);
    const Complex bin = top_output(a, c, second[j]);
    const Complex bin_plus_64 = top_output(b, d, second[j + l1]);
    im[j - 1] = amplitude(bin.re, bin.im);
    im[j + l1 - 1] = amplitude(bin_plus_64.re, bin_plus_64.im);
  }
  im[l1 - 1] = amplitude_64;
  im[2 * l1 - 1] = amplitude_128;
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
  first_two_stages(samples, stride, re, im);
  two_stages<4>(re, im);
  two_stages<16>(re, im);
  last_two_stages(re, im);
  return amplitude_features(im);
}

}  // namespace tova
