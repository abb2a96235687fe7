// How a tova-sim run ends, in the exit statuses both tools share (common/exit_status.h): a
// script learns how the firmware stopped without reading the summary.
#pragma once

#include "common/exit_status.h"
#include "core/processor.h"

namespace sim::cli {

using tova::common::exit_code;
using tova::common::ExitStatus;

inline int exit_code_for(HaltKind kind) {
  switch (kind) {
    case HaltKind::kErrorHandler: return exit_code(ExitStatus::kFirmwareErrorHandler);
    case HaltKind::kLockup: return exit_code(ExitStatus::kFirmwareLockup);
    default: return exit_code(ExitStatus::kFirmwareStoppedInLoop);
  }
}

}  // namespace sim::cli
