// Configuration of the platform layer for this board. Every value is a constant of the build.
#ifndef STM32F4XX_HAL_CONF_H
#define STM32F4XX_HAL_CONF_H

#include <cstdint>

// Oscillator frequencies in Hz. No external oscillator is ever started; HSE_VALUE only lets
// the clock code name the frequency if the hardware ever reports it.
inline constexpr uint32_t HSE_VALUE = 8000000u;
inline constexpr uint32_t HSI_VALUE = 16000000u;

// Supply voltage in mV.
inline constexpr uint32_t VDD_VALUE = 3300u;

// SysTick priority: 0, the highest.
inline constexpr uint32_t TICK_INT_PRIORITY = 0u;
inline constexpr uint32_t USE_RTOS = 0u;

// Flash accelerator, switched on by HAL_Init.
inline constexpr uint32_t PREFETCH_ENABLE = 1u;
inline constexpr uint32_t INSTRUCTION_CACHE_ENABLE = 1u;
inline constexpr uint32_t DATA_CACHE_ENABLE = 1u;

// The MSP hooks are bound by name at link time; no callback registration.
inline constexpr uint32_t USE_HAL_I2C_REGISTER_CALLBACKS = 0u;
inline constexpr uint32_t USE_HAL_UART_REGISTER_CALLBACKS = 0u;

#endif
