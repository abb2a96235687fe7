// Ctrl-C (SIGINT) and SIGTERM end a run the way a stop option does: the run stops at the next
// look, and tova-sim closes its files and prints the summary. A second signal while the first
// is still being handled ends tova-sim at once, as the signal would without this.
#pragma once

#include "board.h"

namespace sim::cli {

class StopOnSignal {
 public:
  explicit StopOnSignal(Board &board);
  ~StopOnSignal();
  StopOnSignal(const StopOnSignal &) = delete;
  StopOnSignal &operator=(const StopOnSignal &) = delete;

  // The signal that stopped the run; 0 when none came.
  int caught() const;
};

}  // namespace sim::cli
