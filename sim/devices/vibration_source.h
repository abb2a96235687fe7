// What a sensor on the machine feels: the acceleration at its mounting point, in g, along the
// sensor's own three axes, as a function of virtual time. The fan model is one source; a replay
// of a recording or a fault scenario can stand in for it.
#pragma once

#include <array>
#include <cstddef>

#include "core/clock.h"

namespace sim {

enum class Axis : std::size_t { kX = 0, kY = 1, kZ = 2 };

using Acceleration = std::array<double, 3>;  // g, indexed by Axis

class VibrationSource {
 public:
  virtual ~VibrationSource() = default;
  // The same `time` gives the same acceleration: sensors may sample at any instant.
  virtual Acceleration sample(Picoseconds time) = 0;
};

}  // namespace sim
