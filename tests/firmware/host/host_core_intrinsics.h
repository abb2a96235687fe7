// Host stand-ins for the core's instructions, forced in ahead of the platform headers so
// that the main module and the device's system set-up compile for the host unchanged.
// Masking interrupts is the first thing Error_Handler does before it spins for good; here it
// ends the firmware run instead.
#pragma once

#define CMSIS_GCC_H  // the Thumb versions stay out

#include <cstdint>

namespace tova_test {
struct ErrorHandlerEntered {};
}  // namespace tova_test

inline void __disable_irq() { throw tova_test::ErrorHandlerEntered{}; }
inline void __enable_irq() {}
inline uint32_t __get_PRIMASK() { return 0; }
inline void __DSB() {}
inline void __ISB() {}
inline void __NOP() {}
