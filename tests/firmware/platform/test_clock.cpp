#include "test_clock.h"

#include "register_memory.h"

namespace platform_test {

TestClock& test_clock() {
  static TestClock clock;
  return clock;
}

void reset_board(uint32_t start) {
  clear_register_memory();
  test_clock() = TestClock{};
  uwTick = start;
  SystemCoreClock = 84000000u;
  write_field(RCC->CFGR, RCC_CFGR_PPRE1, RCC_CFGR_PPRE1.decode(RCC_HCLK_DIV2));
}

}  // namespace platform_test

extern "C" {

uint32_t HAL_GetTick(void) {
  uwTick = uwTick + 1u;
  platform_test::test_clock().on_tick();
  return uwTick;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  ++platform_test::test_clock().init_tick_calls;
  platform_test::test_clock().last_tick_priority = TickPriority;
  return HAL_OK;
}

void HAL_I2C_MspInit(I2C_HandleTypeDef*) { ++platform_test::test_clock().i2c_msp_calls; }
void HAL_UART_MspInit(UART_HandleTypeDef*) { ++platform_test::test_clock().uart_msp_calls; }
}
