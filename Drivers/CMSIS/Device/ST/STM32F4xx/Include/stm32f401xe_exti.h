// External interrupt/event controller (EXTI), 0x40013C00. One bit per line in each register.
#ifndef STM32F401XE_EXTI_H
#define STM32F401XE_EXTI_H

#include <cstdint>

struct EXTI_TypeDef {
  volatile uint32_t IMR;    // 0x00 interrupt mask: 1 lets the line's interrupt through
  volatile uint32_t EMR;    // 0x04 event mask: 1 lets the line's event through
  volatile uint32_t RTSR;   // 0x08 rising trigger selection
  volatile uint32_t FTSR;   // 0x0C falling trigger selection
  volatile uint32_t SWIER;  // 0x10 software interrupt event
  volatile uint32_t PR;     // 0x14 pending, rc_w1: writing 1 clears a bit, writing 0 does nothing
};

#endif
