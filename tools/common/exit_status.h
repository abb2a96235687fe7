// The exit statuses of tova and tova-sim: one table for both tools, so that a script can tell
// a bad file from a bad command line, and a firmware that stopped from a run that went wrong.
#pragma once

#include <string>

namespace tova::common {

enum class ExitStatus : int {
  kDone = 0,                   // the run ended as asked
  kFailure = 1,                // bad input, or the run could not be carried out or written
  kUsage = 2,                  // the command line is wrong
  kFirmwareStoppedInLoop = 3,  // the firmware sits in a fault handler, Default_Handler or another endless loop
  kFirmwareLockup = 4,         // the core locked up (a fault while handling a fault)
  kFirmwareErrorHandler = 5,   // the firmware called Error_Handler
  // A run stopped by a signal, its summary and files whole; 128 + the signal, as a shell reports it.
  kStoppedBySigint = 130,
  kStoppedBySigterm = 143,
};

constexpr int exit_code(ExitStatus status) { return static_cast<int>(status); }

enum class Tool { kTova, kTovaSim };

// "Exit status" and one line per status that `tool` can end with, for the end of --help.
std::string exit_status_help(Tool tool);

}  // namespace tova::common
