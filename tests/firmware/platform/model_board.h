// What the driver-on-model tests share: the simulator's virtual clock and warning log, a clock
// tree fixed at the board's frequencies, and the HAL time base read from the virtual clock.
#pragma once

#include <cstdint>

#include "core/clock.h"
#include "core/clock_tree.h"
#include "core/irq.h"
#include "core/log.h"
#include "core/model_context.h"

namespace platform_test {

struct BoardClocks final : sim::ClockTree {
  uint32_t sysclk_hz() const override { return 84000000u; }
  uint32_t hclk_hz() const override { return 84000000u; }
  uint32_t pclk1_hz() const override { return 42000000u; }
  uint32_t pclk2_hz() const override { return 84000000u; }
  bool clock_enabled(sim::Bus, unsigned) const override { return true; }
};

struct NoInterrupts final : sim::IrqSink {
  void set_irq_level(unsigned, bool) override {}
};

// One board per test: register memory cleared, SystemCoreClock and the APB1 prescaler as the
// clock configuration leaves them (84 MHz, PCLK1 42 MHz), HAL_GetTick reading `clock`.
struct ModelBoard {
  ModelBoard();
  ~ModelBoard();
  ModelBoard(const ModelBoard&) = delete;
  ModelBoard& operator=(const ModelBoard&) = delete;

  sim::ModelContext context() { return sim::ModelContext{clock, log, clocks, irq}; }
  // Each register access costs 100 ns of CPU time. A poll of a flag that cannot change
  // before the next event lets the next look at the tick jump there, or to the next
  // millisecond tick if that comes first, as the simulator's CPU does with SysTick among its
  // events; a write in between cancels the jump.
  void after_access(bool write);
  uint32_t tick();

  sim::Clock clock;
  sim::Log log{clock};
  BoardClocks clocks;
  NoInterrupts irq;
};

}  // namespace platform_test
