// The device's system set-up: the core clock variable and prescaler tables that the clock
// code reads, and SystemInit, the one core adjustment made before RAM is prepared.

#include "system_stm32f4xx.h"

#include "stm32f4xx.h"

// The HSI, which runs the core from reset until the clock configuration switches to the PLL.
uint32_t SystemCoreClock = 16000000u;

// Right shift of HCLK per AHB prescaler code (HPRE 0xxx: /1; 1000..1111: /2../512, no /32).
const uint8_t AHBPrescTable[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
// Right shift of PCLK per APB prescaler code (PPRE 0xx: /1; 100..111: /2../16).
const uint8_t APBPrescTable[8] = {0, 0, 0, 0, 1, 2, 3, 4};

// Runs before .data is copied and .bss zeroed: it must not read any variable. Full access
// to CP10 and CP11 switches the floating-point unit on before the first code that may use
// it; the vector table stays where the boot mapping puts it.
extern "C" void SystemInit() {
  set_bits(SCB->CPACR, SCB_CPACR_CP10.encode(SCB_CPACR_FULL_ACCESS) |
                           SCB_CPACR_CP11.encode(SCB_CPACR_FULL_ACCESS));
  __DSB();
  __ISB();
}
