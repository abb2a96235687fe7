// A deterministic millisecond clock for the drivers: every HAL_GetTick call advances the
// tick by one, then runs the test's hardware script for the new tick. A wait that polls N
// times therefore spans N ms, and time-outs are checked exactly, without real time passing.
#pragma once

#include <cstdint>
#include <functional>

#include "stm32f4xx_hal.h"

namespace platform_test {

struct TestClock {
  // Runs after each tick; the register memory is the hardware's state.
  std::function<void()> on_tick = [] {};
  // HAL_InitTick calls and the priority each was given.
  int init_tick_calls = 0;
  uint32_t last_tick_priority = 0;
  int i2c_msp_calls = 0;
  int uart_msp_calls = 0;
};

TestClock& test_clock();
// Fresh register memory, clock at tick `start`, 84 MHz with PCLK1 42 MHz and PCLK2 84 MHz as
// the board runs them, no script.
void reset_board(uint32_t start = 1000u);

}  // namespace platform_test
