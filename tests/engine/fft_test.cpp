// The amplitude spectrum and its four features.
#include "engine_test_support.h"

#include <complex>
#include <algorithm>
#include <random>
#include <vector>

namespace tova::test {
namespace {

SpectrumFeatures spectrum_of(const Axis &axis) {
  return spectrum_features(axis.data(), 1);
}

const float *amplitudes() { return axis_scratch; }

// The table is the recurrence's output, bit for bit, in this build's single precision.
TEST(Twiddles, AreTheHalfAngleRecurrence) {
  float c1 = -1.0f;
  float c2 = 0.0f;
  int index = 0;
  for (int l1 = 1; l1 < kSamples; l1 *= 2) {
    float u1 = 1.0f;
    float u2 = 0.0f;
    for (int j = 0; j < l1; ++j, ++index) {
      ASSERT_TRUE(SameBits(fft_twiddles[index].re, u1)) << "l1 " << l1 << " j " << j;
      ASSERT_TRUE(SameBits(fft_twiddles[index].im, u2)) << "l1 " << l1 << " j " << j;
      const float z = c1 * u1 - c2 * u2;
      u2 = c2 * u1 + c1 * u2;
      u1 = z;
    }
    c2 = -sqrtf((1.0f - c1) * 0.5f);
    c1 = sqrtf((1.0f + c1) * 0.5f);
  }
  EXPECT_EQ(index, kSamples - 1);
}

// The samples are read with the caller's stride, from the caller's buffer only.
TEST(Spectrum, ReadsEveryStrideThValue) {
  std::vector<float> interleaved(3 * kSamples, 1e30f);
  const Axis axis = sine_axis(1000, 7, true);
  for (int i = 0; i < kSamples; ++i) interleaved[3 * i + 1] = axis[i];
  const SpectrumFeatures strided = spectrum_features(interleaved.data() + 1, 3);
  const SpectrumFeatures direct = spectrum_of(axis);
  EXPECT_TRUE(SameBits(strided.peak_amplitude, direct.peak_amplitude));
  EXPECT_TRUE(SameBits(strided.amplitude_sum, direct.amplitude_sum));
  EXPECT_TRUE(SameBits(strided.spectral_energy, direct.spectral_energy));
}

TEST(Spectrum, ConstantAxisHasNoAmplitude) {
  const SpectrumFeatures f = spectrum_of(constant_axis(-250.0f));
  for (int k = 0; k < kBins; ++k) ASSERT_TRUE(SameBits(amplitudes()[k], 0.0f)) << "bin " << k;
  EXPECT_TRUE(SameBits(f.dominant_bin, 0.0f));
  EXPECT_TRUE(SameBits(f.peak_amplitude, 0.0f));
  EXPECT_TRUE(SameBits(f.amplitude_sum, 0.0f));
  EXPECT_TRUE(SameBits(f.spectral_energy, 0.0f));
}

TEST(Spectrum, AlternatingAxisIsAllInTheLastBin) {
  const SpectrumFeatures f = spectrum_of(alternating_axis());
  for (int k = 0; k < kBins - 1; ++k) ASSERT_TRUE(SameBits(amplitudes()[k], 0.0f)) << "bin " << k;
  EXPECT_TRUE(SameBits(amplitudes()[kBins - 1], 2000.0f));
  EXPECT_TRUE(SameBits(f.dominant_bin, 127.0f));
  EXPECT_TRUE(SameBits(f.peak_amplitude, 2000.0f));
  EXPECT_TRUE(SameBits(f.amplitude_sum, 2000.0f));
  EXPECT_TRUE(SameBits(f.spectral_energy, 4000000.0f));
}

// An impulse has a flat spectrum, and every butterfly multiplies a twiddle factor by 0, so the
// 128 amplitudes are exactly 1000/128: a tie over all bins, won by the lowest.
TEST(Spectrum, ImpulseIsFlat) {
  const SpectrumFeatures f = spectrum_of(make_axis([](int i) { return i == 0 ? 1000.0f : 0.0f; }));
  for (int k = 0; k < kBins; ++k) ASSERT_TRUE(SameBits(amplitudes()[k], 7.8125f)) << "bin " << k;
  EXPECT_TRUE(SameBits(f.dominant_bin, 0.0f));
  EXPECT_TRUE(SameBits(f.peak_amplitude, 7.8125f));
  EXPECT_TRUE(SameBits(f.amplitude_sum, 1000.0f));
  EXPECT_TRUE(SameBits(f.spectral_energy, 7812.5f));
}

TEST(Spectrum, CosineOfFivePeriodsPeaksInBinFour) {
  const SpectrumFeatures f = spectrum_of(cosine_axis(1000, 5));
  EXPECT_TRUE(SameBits(f.dominant_bin, 4.0f));
  EXPECT_NEAR(f.peak_amplitude, 1000.0f, 0.001f);
}

TEST(Spectrum, RoundedSineOfSevenPeriods) {
  const SpectrumFeatures f = spectrum_of(sine_axis(1000, 7, true));
  EXPECT_TRUE(SameBits(f.dominant_bin, 6.0f));
  EXPECT_TRUE(Matches(f.peak_amplitude, "1000.0296"));
  EXPECT_TRUE(Matches(f.amplitude_sum, "1002.4152"));
}

// Against a direct DFT in double precision: shows a wrong sign, scale, bin offset or twiddle
// recurrence, and bounds how far single precision drifts.
TEST(Spectrum, FollowsTheDiscreteFourierTransform) {
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> counts(-2000, 2000);
    const Axis axis = make_axis([&](int) { return static_cast<float>(counts(random)); });
    spectrum_of(axis);
    for (int k = 0; k < kBins; ++k) {
      std::complex<double> bin = 0;
      for (int i = 0; i < kSamples; ++i) {
        bin += static_cast<double>(axis[i]) *
               std::polar(1.0, -2.0 * std::numbers::pi * (k + 1) * i / kSamples);
      }
      ASSERT_NEAR(amplitudes()[k], std::abs(bin) / 128.0, 2e-3) << "seed " << seed << " bin " << k;
    }
  }
}

TEST(Spectrum, SpectralEnergySumsTheRoundedAmplitudesSquared) {
  const SpectrumFeatures f = spectrum_of(sine_axis(1000, 7, true));
  float energy = amplitudes()[0] * amplitudes()[0];
  float sum = amplitudes()[0];
  for (int k = 1; k < kBins; ++k) {
    energy = energy + amplitudes()[k] * amplitudes()[k];
    sum = sum + amplitudes()[k];
  }
  EXPECT_TRUE(SameBits(f.spectral_energy, energy));
  EXPECT_TRUE(SameBits(f.amplitude_sum, sum));
}

TEST(AmplitudeFeatures, LowestIndexWinsATie) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, float>> peaks;  // on a floor of 1
    float dominant_bin;
  };
  const Case cases[] = {
      {"two equal peaks", {{5, 3.0f}, {9, 3.0f}}, 5.0f},
      {"higher later peak", {{5, 3.0f}, {9, 3.5f}}, 9.0f},
      {"last bin", {{127, 2.0f}}, 127.0f},
      {"flat", {}, 0.0f},
      {"first bin ties the last", {{0, 4.0f}, {127, 4.0f}}, 0.0f},
  };
  for (const Case &c : cases) {
    std::array<float, kBins> a{};
    a.fill(1.0f);
    float largest = 1.0f;
    for (auto [bin, value] : c.peaks) {
      a[bin] = value;
      largest = std::max(largest, value);
    }
    const SpectrumFeatures f = amplitude_features(a.data());
    EXPECT_TRUE(SameBits(f.dominant_bin, c.dominant_bin)) << c.name;
    EXPECT_TRUE(SameBits(f.peak_amplitude, largest)) << c.name;
  }
}

}  // namespace
}  // namespace tova::test
