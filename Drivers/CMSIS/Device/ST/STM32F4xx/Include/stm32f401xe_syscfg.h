// System configuration controller (SYSCFG), 0x40013800. Needs the SYSCFGEN clock of APB2ENR.
#ifndef STM32F401XE_SYSCFG_H
#define STM32F401XE_SYSCFG_H

#include <cstddef>
#include <cstdint>

#include "register_access.h"

struct SYSCFG_TypeDef {
  volatile uint32_t MEMRMP;     // 0x00
  volatile uint32_t PMC;        // 0x04
  volatile uint32_t EXTICR[4];  // 0x08 EXTI line routing, four lines per register
  uint32_t reserved[2];
  volatile uint32_t CMPCR;      // 0x20
};
static_assert(offsetof(SYSCFG_TypeDef, EXTICR) == 0x08);
static_assert(offsetof(SYSCFG_TypeDef, CMPCR) == 0x20);

// EXTI line n is fed by pin n of the port whose index (A 0, B 1, C 2, ... H 7) stands in the
// line's field, found in EXTICR[n / 4].
constexpr RegisterField SYSCFG_EXTICR_EXTI(uint32_t line) {
  return RegisterField{4u * (line % 4u), 4u};
}

#endif
