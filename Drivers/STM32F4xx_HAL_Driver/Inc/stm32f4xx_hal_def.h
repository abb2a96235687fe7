// Types every module of the platform layer shares: the result of an operation, the lock
// byte of a handle and the "wait for ever" time-out.
#ifndef STM32F4XX_HAL_DEF_H
#define STM32F4XX_HAL_DEF_H

#include <cstdint>

#include "stm32f4xx.h"
#include "stm32f4xx_hal_conf.h"

enum HAL_StatusTypeDef {
  HAL_OK = 0x00,
  HAL_ERROR = 0x01,
  HAL_BUSY = 0x02,
  HAL_TIMEOUT = 0x03,
};

// A plain byte: it keeps a second caller out of a handle in use, not an interrupt handler.
enum HAL_LockTypeDef : uint8_t {
  HAL_UNLOCKED = 0x00,
  HAL_LOCKED = 0x01,
};

// A time-out of HAL_MAX_DELAY ticks never expires.
inline constexpr uint32_t HAL_MAX_DELAY = 0xFFFFFFFFu;

#endif
