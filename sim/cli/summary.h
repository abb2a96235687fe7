// The summary tova-sim prints on standard error when a run ends: virtual and wall time, work
// done, what the board saw, a replayed recording's rates beside the sensor's and the board's read
// rate, the warnings, and how the run ended.
#pragma once

#include <string>

#include "board.h"
#include "devices/recording.h"

namespace sim::cli {

void print_summary(Board &board, const std::string &how_it_ended, double wall_seconds,
                   const RecordingSource *recording = nullptr);

}  // namespace sim::cli
