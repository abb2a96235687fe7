// Host time of the engine's three costly calls: feature extraction alone, a learning call and
// a detection call (each of the latter includes one extraction).
#include "tova_internal.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>

namespace {

using Buffer = std::array<float, tova::kSamples * tova::kAxes>;

// Whole counts around a few sinusoids plus noise, like a vibrating fan on a +-2 g range.
Buffer vibration(unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 40.0);
  Buffer buffer{};
  for (int i = 0; i < tova::kSamples; ++i) {
    for (int axis = 0; axis < tova::kAxes; ++axis) {
      const double phase = 2.0 * std::numbers::pi * i / tova::kSamples;
      const double v = 900.0 * std::sin(7 * phase + axis) + 150.0 * std::sin(31 * phase) +
                       (axis == 2 ? 16384.0 : 0.0) + noise(random);
      buffer[tova::kAxes * i + axis] = static_cast<float>(std::round(v));
    }
  }
  return buffer;
}

void BM_ExtractFeatures(benchmark::State &state) {
  const Buffer buffer = vibration(1);
  for (auto _ : state) {
    tova::extract_features(buffer.data());
    benchmark::DoNotOptimize(tova::feature_vector);
  }
}
BENCHMARK(BM_ExtractFeatures);

void BM_Learn(benchmark::State &state) {
  const Buffer buffer = vibration(2);
  tova_anomalydetection_init();
  for (auto _ : state) benchmark::DoNotOptimize(tova_anomalydetection_learn(buffer.data()));
}
BENCHMARK(BM_Learn);

void BM_Detect(benchmark::State &state) {
  tova_anomalydetection_init();
  for (unsigned seed = 10; seed < 10 + MINIMUM_ITERATION_CALLS_FOR_EFFICIENT_LEARNING; ++seed) {
    const Buffer learnt = vibration(seed);
    tova_anomalydetection_learn(learnt.data());
  }
  const Buffer buffer = vibration(3);
  uint8_t similarity = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tova_anomalydetection_detect(buffer.data(), &similarity));
    benchmark::DoNotOptimize(similarity);
  }
  if (similarity > 100) state.SkipWithError("detection did not score");
}
BENCHMARK(BM_Detect);

}  // namespace
