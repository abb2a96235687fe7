// Core interrupt priorities and the SysTick timer.
#ifndef STM32F4XX_HAL_CORTEX_H
#define STM32F4XX_HAL_CORTEX_H

#include <cstdint>

#include "stm32f4xx_hal_def.h"

// PRIGROUP value: all four priority bits pre-empt, no sub-priority.
inline constexpr uint32_t NVIC_PRIORITYGROUP_4 = 0x00000003u;

extern "C" {

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup);
// Sets the priority of an exception or interrupt from its pre-emption and sub-priority under
// the grouping in force. Does not enable anything.
void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority);
// SysTick counts TicksNumb processor clocks per interrupt: reload TicksNumb - 1, counter
// cleared, interrupt and counter enabled. Leaves its priority alone. Returns 0, or 1 with
// nothing changed when TicksNumb - 1 does not fit the 24-bit reload.
uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb);
}

#endif
