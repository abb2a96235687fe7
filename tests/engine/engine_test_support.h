// Shared by the engine tests: float comparisons that say what went wrong, sample buffers
// built from per-axis functions, and a fixture that starts every test from a fresh init.
#pragma once

#include "tova_internal.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>

namespace tova::test {

using Axis = std::array<float, kSamples>;
using Buffer = std::array<float, kSamples * kAxes>;

inline std::string describe(float v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (0x%08x)", static_cast<double>(v), std::bit_cast<uint32_t>(v));
  return text;
}

// Bit for bit: tells +0 from -0, and one NaN from another.
inline ::testing::AssertionResult SameBits(float actual, float expected) {
  if (std::bit_cast<uint32_t>(actual) == std::bit_cast<uint32_t>(expected)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "got " << describe(actual) << ", expected " << describe(expected);
}

inline int significant_digits(const char *decimal) {
  int digits = 0;
  bool leading = true;
  for (const char *c = decimal; *c; ++c) {
    if (!std::isdigit(static_cast<unsigned char>(*c))) continue;
    if (leading && *c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits == 0 ? 1 : digits;
}

// A value as a decimal from the documentation. "nan" expects a NaN. A decimal of seven or more
// significant digits is the documented rounding of the float: the value must print as exactly
// that decimal at that many digits. A shorter decimal is an exact value (sign of zero included).
inline ::testing::AssertionResult Matches(float actual, const char *decimal) {
  if (std::strcmp(decimal, "nan") == 0) {
    if (std::isnan(actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << describe(actual) << ", expected NaN";
  }
  const int digits = significant_digits(decimal);
  if (digits < 7) return SameBits(actual, std::strtof(decimal, nullptr));
  char printed[64];
  std::snprintf(printed, sizeof printed, "%.*g", digits, static_cast<double>(actual));
  if (std::strcmp(printed, decimal) == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << describe(actual) << ", printed " << printed
                                       << ", expected " << decimal;
}

inline Axis make_axis(const std::function<float(int)> &value_at) {
  Axis axis{};
  for (int i = 0; i < kSamples; ++i) axis[i] = value_at(i);
  return axis;
}

inline Axis constant_axis(float value) {
  return make_axis([value](int) { return value; });
}

// -1000, +1000, -1000, ...
inline Axis alternating_axis() {
  return make_axis([](int i) { return i % 2 == 0 ? -1000.0f : 1000.0f; });
}

inline Axis ramp_axis() {
  return make_axis([](int i) { return static_cast<float>(i); });
}

// amplitude * sin(2 pi * periods * i / 256), in double, rounded to whole counts when asked.
inline Axis sine_axis(double amplitude, int periods, bool whole_counts) {
  return make_axis([=](int i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * periods * i / kSamples);
    return static_cast<float>(whole_counts ? std::round(v) : v);
  });
}

inline Axis cosine_axis(double amplitude, int periods) {
  return make_axis([=](int i) {
    return static_cast<float>(amplitude * std::cos(2.0 * std::numbers::pi * periods * i / kSamples));
  });
}

inline Buffer interleave(const Axis &x, const Axis &y, const Axis &z) {
  Buffer buffer{};
  for (int i = 0; i < kSamples; ++i) {
    buffer[kAxes * i] = x[i];
    buffer[kAxes * i + 1] = y[i];
    buffer[kAxes * i + 2] = z[i];
  }
  return buffer;
}

inline Buffer same_on_all_axes(const Axis &axis) { return interleave(axis, axis, axis); }

inline float axis_feature(Feature k, int axis) { return axis_features[kAxes * k + axis]; }

inline void set_feature_vector(float value) {
  for (float &f : feature_vector) f = value;
}

// Every test starts from init with the default sensitivity, whatever the previous one did.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sensitivity = 1.0f;
    ASSERT_EQ(tova_anomalydetection_init(), TOVA_OK);
  }
  void TearDown() override { sensitivity = 1.0f; }

  // Ten learning calls on the same buffer: the engine is then ready to score.
  static void learn_ten_times(const Buffer &buffer) {
    for (int call = 1; call <= MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING; ++call) {
      tova_anomalydetection_learn(buffer.data());
    }
  }
};

}  // namespace tova::test
