// Power controller: the regulator voltage scale.
#ifndef STM32F4XX_HAL_PWR_H
#define STM32F4XX_HAL_PWR_H

#include <cstdint>

#include "stm32f4xx_hal_def.h"

// Values of PWR CR VOS in place.
inline constexpr uint32_t PWR_REGULATOR_VOLTAGE_SCALE2 = 0x00008000u;  // up to 84 MHz
inline constexpr uint32_t PWR_REGULATOR_VOLTAGE_SCALE3 = 0x00004000u;  // up to 60 MHz

// Needs the PWR clock. Reads the bits back, so the write has reached the regulator before
// the clock is raised.
inline void __HAL_PWR_VOLTAGESCALING_CONFIG(uint32_t scale) {
  modify_bits(PWR->CR, PWR_CR_VOS.mask(), scale);
  volatile uint32_t settled = PWR->CR & PWR_CR_VOS.mask();
  static_cast<void>(settled);
}

#endif
