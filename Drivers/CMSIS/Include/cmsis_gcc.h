// Core instructions the C++ language has no words for, as inline functions (GCC, Thumb-2).
#ifndef CMSIS_GCC_H
#define CMSIS_GCC_H

#include <cstdint>

// Sets PRIMASK: no exception of configurable priority is taken until it is cleared.
inline void __disable_irq() { __asm volatile("cpsid i" ::: "memory"); }
inline void __enable_irq() { __asm volatile("cpsie i" ::: "memory"); }

inline uint32_t __get_PRIMASK() {
  uint32_t primask;
  __asm volatile("mrs %0, primask" : "=r"(primask));
  return primask;
}

// Barriers: a register write that changes how the core fetches or takes exceptions (CPACR,
// VTOR, priorities) is followed by DSB then ISB before code that depends on it.
inline void __DSB() { __asm volatile("dsb 0xF" ::: "memory"); }
inline void __ISB() { __asm volatile("isb 0xF" ::: "memory"); }
inline void __NOP() { __asm volatile("nop"); }

#endif
