// What every chip peripheral model is built with.
#pragma once

#include "clock.h"
#include "clock_tree.h"
#include "irq.h"
#include "log.h"

namespace sim {

struct ModelContext {
  Clock &clock;
  Log &log;
  const ClockTree &clocks;
  IrqSink &irq;
};

}  // namespace sim
