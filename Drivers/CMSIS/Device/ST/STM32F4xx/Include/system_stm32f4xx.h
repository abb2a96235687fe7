// System set-up of the device: the core clock variable and the prescaler tables the clock
// code reads, and SystemInit, which the reset handler calls before RAM is prepared.
#ifndef SYSTEM_STM32F4XX_H
#define SYSTEM_STM32F4XX_H

#include <cstdint>

extern "C" {

// HCLK in Hz. 16000000 (the HSI) from reset until the clock configuration changes it.
extern uint32_t SystemCoreClock;

// Right shifts of the AHB prescaler (CFGR HPRE) and APB prescalers (CFGR PPRE1/PPRE2),
// indexed by the register field.
extern const uint8_t AHBPrescTable[16];
extern const uint8_t APBPrescTable[8];

void SystemInit(void);
}

#endif
