// Flash interface: wait states, caches and prefetch.
#ifndef STM32F4XX_HAL_FLASH_H
#define STM32F4XX_HAL_FLASH_H

#include <cstdint>

#include "stm32f4xx_hal_def.h"

// Wait states (FLASH ACR LATENCY). At 2.7-3.6 V: 0 up to 30 MHz, 1 up to 60 MHz, 2 up to
// 84 MHz.
inline constexpr uint32_t FLASH_LATENCY_0 = 0u;
inline constexpr uint32_t FLASH_LATENCY_1 = 1u;
inline constexpr uint32_t FLASH_LATENCY_2 = 2u;
inline constexpr uint32_t FLASH_LATENCY_3 = 3u;
inline constexpr uint32_t FLASH_LATENCY_4 = 4u;
inline constexpr uint32_t FLASH_LATENCY_5 = 5u;
inline constexpr uint32_t FLASH_LATENCY_6 = 6u;
inline constexpr uint32_t FLASH_LATENCY_7 = 7u;

inline void __HAL_FLASH_SET_LATENCY(uint32_t latency) {
  write_field(FLASH->ACR, FLASH_ACR_LATENCY, latency);
}
inline uint32_t __HAL_FLASH_GET_LATENCY() { return read_field(FLASH->ACR, FLASH_ACR_LATENCY); }

inline void __HAL_FLASH_INSTRUCTION_CACHE_ENABLE() { set_field(FLASH->ACR, FLASH_ACR_ICEN); }
inline void __HAL_FLASH_DATA_CACHE_ENABLE() { set_field(FLASH->ACR, FLASH_ACR_DCEN); }
inline void __HAL_FLASH_PREFETCH_BUFFER_ENABLE() { set_field(FLASH->ACR, FLASH_ACR_PRFTEN); }

#endif
