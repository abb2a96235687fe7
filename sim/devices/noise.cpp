#include "devices/noise.h"

namespace sim {

namespace {

// SplitMix64's output function: a bijective mixer whose outputs pass the usual randomness tests.
uint64_t mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// 53 random bits scaled exactly into [0, 1).
double to_unit(uint64_t bits) { return static_cast<double>(bits >> 11) * (1.0 / 9007199254740992.0); }

}  // namespace

double GaussianNoise::uniform(uint64_t stream, uint64_t instant) const {
  return to_unit(mix(mix(mix(seed_) ^ stream) ^ instant));
}

double GaussianNoise::standard_normal(uint64_t stream, uint64_t instant) const {
  uint64_t state = mix(mix(mix(seed_) ^ stream) ^ instant);
  double sum = 0.0;
  for (int i = 0; i < 12; ++i) {
    state = mix(state);
    sum += to_unit(state);
  }
  return sum - 6.0;
}

}  // namespace sim
