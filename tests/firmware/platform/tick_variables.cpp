// The time base's variables, for the tests that stand in their own HAL_GetTick.
#include "stm32f4xx_hal.h"

extern "C" {
volatile uint32_t uwTick;
uint32_t uwTickPrio = 0u;
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;
}
