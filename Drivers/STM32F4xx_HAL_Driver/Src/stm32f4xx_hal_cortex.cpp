// Core interrupt priorities and the SysTick timer.
#include "stm32f4xx_hal.h"

namespace {

// Splits a priority into pre-emption and sub-priority bits under PRIGROUP, as the NVIC reads
// them: the top (7 - PRIGROUP) of the implemented bits pre-empt, the rest are sub-priority.
uint32_t encode_priority(uint32_t priority_group, uint32_t preempt, uint32_t sub) {
  const uint32_t group = priority_group & 0x7u;
  const uint32_t preempt_bits = (7u - group) > __NVIC_PRIO_BITS ? __NVIC_PRIO_BITS : 7u - group;
  const uint32_t sub_bits = (group + __NVIC_PRIO_BITS) < 7u ? 0u : group + __NVIC_PRIO_BITS - 7u;
  return ((preempt & ((1u << preempt_bits) - 1u)) << sub_bits) | (sub & ((1u << sub_bits) - 1u));
}

}  // namespace

extern "C" {

void HAL_NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
  NVIC_SetPriorityGrouping(PriorityGroup);
}

void HAL_NVIC_SetPriority(IRQn_Type IRQn, uint32_t PreemptPriority, uint32_t SubPriority) {
  NVIC_SetPriority(IRQn, encode_priority(NVIC_GetPriorityGrouping(), PreemptPriority, SubPriority));
}

uint32_t HAL_SYSTICK_Config(uint32_t TicksNumb) {
  const uint32_t reload = TicksNumb - 1u;
  if (TicksNumb == 0u || reload > SysTick_LOAD_RELOAD.max_value()) return 1u;
  SysTick->LOAD = reload;
  SysTick->VAL = 0u;
  SysTick->CTRL = mask_of(SysTick_CTRL_CLKSOURCE, SysTick_CTRL_TICKINT, SysTick_CTRL_ENABLE);
  return 0u;
}
}
