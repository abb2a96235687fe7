// General-purpose I/O ports (GPIOx): A 0x40020000, B 0x40020400, C 0x40020800, H 0x40021C00.
#ifndef STM32F401XE_GPIO_H
#define STM32F401XE_GPIO_H

#include <cstddef>
#include <cstdint>

#include "register_access.h"

struct GPIO_TypeDef {
  volatile uint32_t MODER;    // 0x00 mode, 2 bits per pin
  volatile uint32_t OTYPER;   // 0x04 output type, 1 bit per pin
  volatile uint32_t OSPEEDR;  // 0x08 output speed, 2 bits per pin
  volatile uint32_t PUPDR;    // 0x0C pull-up/pull-down, 2 bits per pin
  volatile uint32_t IDR;      // 0x10 input data
  volatile uint32_t ODR;      // 0x14 output data
  volatile uint32_t BSRR;     // 0x18 bit set/reset, write-only: bit n sets, bit n+16 resets
  volatile uint32_t LCKR;     // 0x1C
  volatile uint32_t AFR[2];   // 0x20 alternate function: AFRL pins 0-7, AFRH pins 8-15
};
static_assert(offsetof(GPIO_TypeDef, BSRR) == 0x18);
static_assert(offsetof(GPIO_TypeDef, AFR) == 0x20);

inline constexpr uint32_t GPIO_PINS_PER_PORT = 16u;

constexpr RegisterField GPIO_MODER_MODER(uint32_t pin) { return RegisterField{2u * pin, 2u}; }
constexpr RegisterField GPIO_OTYPER_OT(uint32_t pin) { return register_bit(pin); }
constexpr RegisterField GPIO_OSPEEDR_OSPEEDR(uint32_t pin) { return RegisterField{2u * pin, 2u}; }
constexpr RegisterField GPIO_PUPDR_PUPDR(uint32_t pin) { return RegisterField{2u * pin, 2u}; }
// The pin's field within AFR[pin / 8].
constexpr RegisterField GPIO_AFR_AFSEL(uint32_t pin) { return RegisterField{4u * (pin % 8u), 4u}; }
inline constexpr RegisterField GPIO_BSRR_BS{0, 16};
inline constexpr RegisterField GPIO_BSRR_BR{16, 16};

// MODER values.
inline constexpr uint32_t GPIO_MODER_INPUT = 0u;
inline constexpr uint32_t GPIO_MODER_OUTPUT = 1u;
inline constexpr uint32_t GPIO_MODER_ALTERNATE = 2u;
inline constexpr uint32_t GPIO_MODER_ANALOG = 3u;

#endif
