// The one way the platform layer waits for the hardware: poll a condition until it holds,
// an error condition ends the wait early, or a deadline passes. Every deadline counts from a
// start tick the operation takes once on entry, so a time-out bounds the whole operation,
// not each step.
#ifndef STM32F4XX_HAL_WAIT_H
#define STM32F4XX_HAL_WAIT_H

#include <cstdint>

#include "stm32f4xx_hal.h"

// Ticks since start_tick. The unsigned difference stays right across the wrap of uwTick.
inline uint32_t ticks_since(uint32_t start_tick) { return HAL_GetTick() - start_tick; }

struct Deadline {
  uint32_t start_tick;
  uint32_t timeout;

  // A deadline of `other_timeout` ticks from the same start.
  Deadline with_timeout(uint32_t other_timeout) const { return Deadline{start_tick, other_timeout}; }
  // Gives up only once more than `timeout` ticks have passed, i.e. after T to T + 1 ms for a
  // time-out of T. HAL_MAX_DELAY therefore never passes.
  bool passed() const { return ticks_since(start_tick) > timeout; }
};

enum class WaitOutcome {
  reached,    // the condition holds
  aborted,    // the error condition held first
  timed_out,  // the deadline passed
};

template <typename Condition, typename ErrorCondition>
WaitOutcome wait_until(Deadline deadline, Condition reached, ErrorCondition failed) {
  for (;;) {
    if (reached()) return WaitOutcome::reached;
    if (failed()) return WaitOutcome::aborted;
    // Look once more after the deadline: the thread may have been held up between the
    // last look and the tick that ended the wait.
    if (deadline.passed()) return reached() ? WaitOutcome::reached : WaitOutcome::timed_out;
  }
}

template <typename Condition>
WaitOutcome wait_until(Deadline deadline, Condition reached) {
  return wait_until(deadline, reached, [] { return false; });
}

#endif
