// How a run of tova-sim ended, in words for the summary and as the exit code.
#pragma once

#include <string>

#include "board.h"
#include "cli/options.h"
#include "cli/session.h"

namespace sim::cli {

struct RunEnding {
  std::string how;  // the summary's "ended:" text; may run over several lines
  int exit_code;
};

// `stop_signal`: the signal that stopped the run (SIGINT, SIGTERM), 0 for none.
RunEnding describe_end(RunEnd end, const Options &options, Session &session, const ConsoleOutcome &console,
                       int stop_signal);

}  // namespace sim::cli
