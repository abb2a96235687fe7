// Handlers of the core's exceptions. Faults stop here for good: nothing is reported and
// nothing resets the chip. The configurable faults are never enabled, so they escalate to
// HardFault; their own handlers stand ready for the case that they are.

#include "stm32f4xx_it.h"

#include "stm32f4xx_hal.h"

namespace {

[[noreturn]] void halt() {
  for (;;) {
  }
}

}  // namespace

extern "C" {

void NMI_Handler() { halt(); }
void HardFault_Handler() { halt(); }
void MemManage_Handler() { halt(); }
void BusFault_Handler() { halt(); }
void UsageFault_Handler() { halt(); }

void SVC_Handler() {}
void DebugMon_Handler() {}
void PendSV_Handler() {}

// The millisecond time base behind HAL_Delay and every HAL time-out.
void SysTick_Handler() { HAL_IncTick(); }

}  // extern "C"
