// tova-sim's exit codes: how a script running it learns how the run ended without reading the
// summary.
#pragma once

#include "core/processor.h"

namespace sim::cli {

enum ExitCode : int {
  kExitStoppedAsAsked = 0,
  kExitUsage = 1,
  kExitErrorHandler = 2,
  kExitStoppedInLoop = 3,  // fault handler, Default_Handler or another endless loop
  kExitLockup = 4,
};

inline int exit_code_for(HaltKind kind) {
  switch (kind) {
    case HaltKind::kErrorHandler: return kExitErrorHandler;
    case HaltKind::kLockup: return kExitLockup;
    default: return kExitStoppedInLoop;
  }
}

}  // namespace sim::cli
