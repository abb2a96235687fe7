// Reset and clock control (RCC), 0x40023800.
#ifndef STM32F401XE_RCC_H
#define STM32F401XE_RCC_H

#include <cstddef>
#include <cstdint>

#include "register_access.h"

struct RCC_TypeDef {
  volatile uint32_t CR;          // 0x00 clock control
  volatile uint32_t PLLCFGR;     // 0x04 main PLL configuration
  volatile uint32_t CFGR;        // 0x08 clock configuration
  volatile uint32_t CIR;         // 0x0C clock interrupt
  volatile uint32_t AHB1RSTR;    // 0x10
  volatile uint32_t AHB2RSTR;    // 0x14
  uint32_t reserved0[2];
  volatile uint32_t APB1RSTR;    // 0x20
  volatile uint32_t APB2RSTR;    // 0x24
  uint32_t reserved1[2];
  volatile uint32_t AHB1ENR;     // 0x30 AHB1 peripheral clock enable
  volatile uint32_t AHB2ENR;     // 0x34
  uint32_t reserved2[2];
  volatile uint32_t APB1ENR;     // 0x40 APB1 peripheral clock enable
  volatile uint32_t APB2ENR;     // 0x44 APB2 peripheral clock enable
  uint32_t reserved3[2];
  volatile uint32_t AHB1LPENR;   // 0x50
  volatile uint32_t AHB2LPENR;   // 0x54
  uint32_t reserved4[2];
  volatile uint32_t APB1LPENR;   // 0x60
  volatile uint32_t APB2LPENR;   // 0x64
  uint32_t reserved5[2];
  volatile uint32_t BDCR;        // 0x70
  volatile uint32_t CSR;         // 0x74
  uint32_t reserved6[2];
  volatile uint32_t SSCGR;       // 0x80
  volatile uint32_t PLLI2SCFGR;  // 0x84
  uint32_t reserved7;
  volatile uint32_t DCKCFGR;     // 0x8C
};
static_assert(offsetof(RCC_TypeDef, AHB1ENR) == 0x30);
static_assert(offsetof(RCC_TypeDef, APB1ENR) == 0x40);
static_assert(offsetof(RCC_TypeDef, DCKCFGR) == 0x8C);

// CR. The ready flags are read-only and follow the oscillator a few cycles after its ON bit.
inline constexpr RegisterField RCC_CR_HSION = register_bit(0);
inline constexpr RegisterField RCC_CR_HSIRDY = register_bit(1);
inline constexpr RegisterField RCC_CR_HSITRIM{3, 5};
inline constexpr RegisterField RCC_CR_HSICAL{8, 8};
inline constexpr RegisterField RCC_CR_HSEON = register_bit(16);
inline constexpr RegisterField RCC_CR_HSERDY = register_bit(17);
inline constexpr RegisterField RCC_CR_PLLON = register_bit(24);
inline constexpr RegisterField RCC_CR_PLLRDY = register_bit(25);

// PLLCFGR: f(VCO) = f(input) / PLLM * PLLN; SYSCLK = f(VCO) / P with P = 2 * (PLLP + 1).
// The register may only be written while PLLON is clear.
inline constexpr RegisterField RCC_PLLCFGR_PLLM{0, 6};
inline constexpr RegisterField RCC_PLLCFGR_PLLN{6, 9};
inline constexpr RegisterField RCC_PLLCFGR_PLLP{16, 2};
inline constexpr RegisterField RCC_PLLCFGR_PLLSRC = register_bit(22);  // 0: HSI, 1: HSE
inline constexpr RegisterField RCC_PLLCFGR_PLLQ{24, 4};

// CFGR. SW selects the system clock; SWS reports, some cycles later, the one in force.
inline constexpr RegisterField RCC_CFGR_SW{0, 2};
inline constexpr RegisterField RCC_CFGR_SWS{2, 2};
inline constexpr RegisterField RCC_CFGR_HPRE{4, 4};
inline constexpr RegisterField RCC_CFGR_PPRE1{10, 3};
inline constexpr RegisterField RCC_CFGR_PPRE2{13, 3};
inline constexpr uint32_t RCC_CFGR_SW_HSI = 0u;
inline constexpr uint32_t RCC_CFGR_SW_HSE = 1u;
inline constexpr uint32_t RCC_CFGR_SW_PLL = 2u;

inline constexpr RegisterField RCC_AHB1ENR_GPIOAEN = register_bit(0);
inline constexpr RegisterField RCC_AHB1ENR_GPIOBEN = register_bit(1);
inline constexpr RegisterField RCC_AHB1ENR_GPIOCEN = register_bit(2);
inline constexpr RegisterField RCC_AHB1ENR_GPIOHEN = register_bit(7);

inline constexpr RegisterField RCC_APB1ENR_USART2EN = register_bit(17);
inline constexpr RegisterField RCC_APB1ENR_I2C1EN = register_bit(21);
inline constexpr RegisterField RCC_APB1ENR_PWREN = register_bit(28);

inline constexpr RegisterField RCC_APB2ENR_SYSCFGEN = register_bit(14);

#endif
