// Broadband noise that depends only on (seed, stream, instant): a counter-based generator, so a
// sensor may ask for any instant in any order and get the same value every time and everywhere.
// The normal deviate is the Irwin-Hall sum of twelve uniforms less six: mean 0, variance 1,
// within +-6; exact additions of exactly representable values, so no library function is involved.
#pragma once

#include <cstdint>

namespace sim {

class GaussianNoise {
 public:
  explicit GaussianNoise(uint64_t seed) : seed_(seed) {}

  // A standard normal deviate for `instant` of `stream` (e.g. one stream per axis).
  double standard_normal(uint64_t stream, uint64_t instant) const;
  // A uniform deviate in [0, 1), same addressing.
  double uniform(uint64_t stream, uint64_t instant) const;

 private:
  uint64_t seed_;
};

}  // namespace sim
