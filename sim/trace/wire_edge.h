// One level change of one traced line, at a virtual time. The waveform builders produce them,
// the trace writer puts them in time order and into the file.
#pragma once

#include <vector>

#include "core/clock.h"

namespace sim {

struct WireEdge {
  Picoseconds time;
  unsigned line;  // the writer's index of the traced line
  bool level;
};

using WireEdges = std::vector<WireEdge>;

}  // namespace sim
