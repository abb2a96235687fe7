// Start of the platform layer and its millisecond time base, driven by SysTick.
#include "stm32f4xx_hal.h"

#include "stm32f4xx_hal_wait.h"

static_assert(USE_RTOS == 0u, "the time base assumes no RTOS owns SysTick");
// What HAL_Init relies on when it drops the first tick's result: at the reset clock (the
// HSI) a millisecond's count fits the reload, and the configured priority exists.
static_assert(HSI_VALUE / 1000u - 1u <= SysTick_LOAD_RELOAD.max_value());
static_assert(TICK_INT_PRIORITY <= NVIC_LOWEST_PRIORITY);

extern "C" {

volatile uint32_t uwTick;
uint32_t uwTickPrio = NVIC_LOWEST_PRIORITY + 1u;
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;

HAL_StatusTypeDef HAL_Init(void) {
  if constexpr (INSTRUCTION_CACHE_ENABLE != 0u) __HAL_FLASH_INSTRUCTION_CACHE_ENABLE();
  if constexpr (DATA_CACHE_ENABLE != 0u) __HAL_FLASH_DATA_CACHE_ENABLE();
  if constexpr (PREFETCH_ENABLE != 0u) __HAL_FLASH_PREFETCH_BUFFER_ENABLE();

  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  // Cannot fail at the reset clock (checked above). Were it to, no wait could time out, as
  // uwTick would not move.
  static_cast<void>(HAL_InitTick(TICK_INT_PRIORITY));
  HAL_MspInit();
  return HAL_OK;
}

HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority) {
  if (TickPriority > NVIC_LOWEST_PRIORITY || uwTickFreq == 0u) return HAL_ERROR;
  const uint32_t interrupts_per_second = 1000u / uwTickFreq;
  if (HAL_SYSTICK_Config(SystemCoreClock / interrupts_per_second) != 0u) return HAL_ERROR;
  HAL_NVIC_SetPriority(SysTick_IRQn, TickPriority, 0u);
  uwTickPrio = TickPriority;
  return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + uwTickFreq; }

uint32_t HAL_GetTick(void) { return uwTick; }

void HAL_Delay(uint32_t Delay) {
  const uint32_t start_tick = HAL_GetTick();
  uint32_t wait = Delay;
  // The first tick may come at once, so one more makes the delay at least what was asked.
  if (wait < HAL_MAX_DELAY) wait += uwTickFreq;
  while (ticks_since(start_tick) < wait) {
  }
}

__attribute__((weak)) void HAL_MspInit(void) {}
}
