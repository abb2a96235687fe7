// The lock byte of a peripheral handle. It keeps a second caller out while a transfer runs;
// there is one thread of control and no interrupt handler uses a handle, so a plain byte
// does.
#ifndef STM32F4XX_HAL_HANDLE_LOCK_H
#define STM32F4XX_HAL_HANDLE_LOCK_H

#include "stm32f4xx_hal_def.h"

// False, changing nothing, when the handle is already locked.
inline bool hal_try_lock(HAL_LockTypeDef& lock) {
  if (lock == HAL_LOCKED) return false;
  lock = HAL_LOCKED;
  return true;
}

inline void hal_unlock(HAL_LockTypeDef& lock) { lock = HAL_UNLOCKED; }

#endif
