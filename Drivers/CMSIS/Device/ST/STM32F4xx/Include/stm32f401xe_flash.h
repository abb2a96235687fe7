// Flash interface (FLASH), 0x40023C00.
#ifndef STM32F401XE_FLASH_H
#define STM32F401XE_FLASH_H

#include <cstddef>
#include <cstdint>

#include "register_access.h"

struct FLASH_TypeDef {
  volatile uint32_t ACR;      // 0x00 access control
  volatile uint32_t KEYR;     // 0x04
  volatile uint32_t OPTKEYR;  // 0x08
  volatile uint32_t SR;       // 0x0C
  volatile uint32_t CR;       // 0x10
  volatile uint32_t OPTCR;    // 0x14
};
static_assert(offsetof(FLASH_TypeDef, OPTCR) == 0x14);

// ACR. A new LATENCY takes effect only once it reads back; code must check that before
// raising the clock.
inline constexpr RegisterField FLASH_ACR_LATENCY{0, 4};
inline constexpr RegisterField FLASH_ACR_PRFTEN = register_bit(8);
inline constexpr RegisterField FLASH_ACR_ICEN = register_bit(9);
inline constexpr RegisterField FLASH_ACR_DCEN = register_bit(10);

#endif
