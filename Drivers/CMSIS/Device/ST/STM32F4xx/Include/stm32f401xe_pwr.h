// Power controller (PWR), 0x40007000. Its registers need the PWREN clock of APB1ENR.
#ifndef STM32F401XE_PWR_H
#define STM32F401XE_PWR_H

#include <cstdint>

#include "register_access.h"

struct PWR_TypeDef {
  volatile uint32_t CR;   // 0x00 power control
  volatile uint32_t CSR;  // 0x04 power control/status
};

// Regulator voltage scale: 01 scale 3 (up to 60 MHz), 10 scale 2 (up to 84 MHz). It takes
// effect once the PLL is on.
inline constexpr RegisterField PWR_CR_VOS{14, 2};

#endif
