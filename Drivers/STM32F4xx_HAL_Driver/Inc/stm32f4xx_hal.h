// The platform layer: the millisecond time base and every peripheral module.
//
// All operations have C linkage: the start-up code and the linker see these names, and the
// MSP hooks are bound by name (each module has a weak default that does nothing).
#ifndef STM32F4XX_HAL_H
#define STM32F4XX_HAL_H

#include <cstdint>

#include "stm32f4xx_hal_conf.h"
#include "stm32f4xx_hal_def.h"

#include "stm32f4xx_hal_cortex.h"
#include "stm32f4xx_hal_flash.h"
#include "stm32f4xx_hal_gpio.h"
#include "stm32f4xx_hal_i2c.h"
#include "stm32f4xx_hal_pwr.h"
#include "stm32f4xx_hal_rcc.h"
#include "stm32f4xx_hal_uart.h"

// Tick period in ms.
enum HAL_TickFreqTypeDef : uint8_t {
  HAL_TICK_FREQ_1KHZ = 1u,
  HAL_TICK_FREQ_DEFAULT = HAL_TICK_FREQ_1KHZ,
};

extern "C" {

// Milliseconds since the tick started; advanced only by HAL_IncTick from the SysTick
// handler. An aligned word, so the thread reads it with one load. Wraps after 2^32 ms: every
// wait compares unsigned differences, which stay right across the wrap.
extern volatile uint32_t uwTick;
// SysTick priority; 16 (none of the 4-bit priorities) until HAL_InitTick has set one.
extern uint32_t uwTickPrio;
extern HAL_TickFreqTypeDef uwTickFreq;

// Flash caches and prefetch on, priority grouping 4, 1 ms tick at priority TICK_INT_PRIORITY,
// then HAL_MspInit. Always HAL_OK.
HAL_StatusTypeDef HAL_Init(void);
// SysTick every uwTickFreq ms from SystemCoreClock, at the given priority (0..15), which is
// stored in uwTickPrio. HAL_ERROR, with nothing changed, when the reload does not fit 24 bits
// or the priority is out of range.
HAL_StatusTypeDef HAL_InitTick(uint32_t TickPriority);
void HAL_IncTick(void);
uint32_t HAL_GetTick(void);
// Busy-waits at least Delay ms and at most 1 ms more; HAL_MAX_DELAY gets no extra tick and
// so lasts 2^32 - 1 ms, the longest span the unsigned tick difference can measure. Needs the
// tick interrupt.
void HAL_Delay(uint32_t Delay);

// Board-level set-up hook, called by HAL_Init once the tick runs.
void HAL_MspInit(void);
}

#endif
