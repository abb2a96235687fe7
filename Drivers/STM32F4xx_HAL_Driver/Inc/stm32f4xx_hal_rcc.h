// Reset and clock control: the internal oscillator, the main PLL, the system clock switch,
// the bus prescalers and the peripheral clock enables.
//
// Only what this board runs on is supported: the HSI as oscillator and PLL source, the HSI or
// the PLL as system clock. A request that names anything else is refused with HAL_ERROR.
#ifndef STM32F4XX_HAL_RCC_H
#define STM32F4XX_HAL_RCC_H

#include <cstdint>

#include "stm32f4xx_hal_def.h"

struct RCC_PLLInitTypeDef {
  uint32_t PLLState;   // RCC_PLL_NONE (leave it), RCC_PLL_OFF or RCC_PLL_ON
  uint32_t PLLSource;  // RCC_PLLSOURCE_HSI
  uint32_t PLLM;       // input divider, 2..63; the PLL input should be 1-2 MHz
  uint32_t PLLN;       // VCO multiplier, 50..432; the VCO must end up at 192-432 MHz
  uint32_t PLLP;       // system clock divider: RCC_PLLP_DIV2/4/6/8
  uint32_t PLLQ;       // 48 MHz clock divider, 2..15
};

struct RCC_OscInitTypeDef {
  uint32_t OscillatorType;       // RCC_OSCILLATORTYPE_* of the oscillators to configure
  uint32_t HSEState;
  uint32_t LSEState;
  uint32_t HSIState;             // RCC_HSI_OFF or RCC_HSI_ON
  uint32_t HSICalibrationValue;  // HSI trim, 0..31; RCC_HSICALIBRATION_DEFAULT is the middle
  uint32_t LSIState;
  RCC_PLLInitTypeDef PLL;
};

struct RCC_ClkInitTypeDef {
  uint32_t ClockType;       // RCC_CLOCKTYPE_* of the clocks to configure
  uint32_t SYSCLKSource;    // RCC_SYSCLKSOURCE_*
  uint32_t AHBCLKDivider;   // RCC_SYSCLK_DIV*
  uint32_t APB1CLKDivider;  // RCC_HCLK_DIV*
  uint32_t APB2CLKDivider;  // RCC_HCLK_DIV*
};

inline constexpr uint32_t RCC_OSCILLATORTYPE_NONE = 0x00u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSE = 0x01u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_HSI = 0x02u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_LSE = 0x04u;
inline constexpr uint32_t RCC_OSCILLATORTYPE_LSI = 0x08u;

inline constexpr uint32_t RCC_HSI_OFF = 0x00u;
inline constexpr uint32_t RCC_HSI_ON = 0x01u;
inline constexpr uint32_t RCC_HSICALIBRATION_DEFAULT = 0x10u;

inline constexpr uint32_t RCC_PLL_NONE = 0x00u;
inline constexpr uint32_t RCC_PLL_OFF = 0x01u;
inline constexpr uint32_t RCC_PLL_ON = 0x02u;

inline constexpr uint32_t RCC_PLLSOURCE_HSI = 0x00u;

inline constexpr uint32_t RCC_PLLP_DIV2 = 2u;
inline constexpr uint32_t RCC_PLLP_DIV4 = 4u;
inline constexpr uint32_t RCC_PLLP_DIV6 = 6u;
inline constexpr uint32_t RCC_PLLP_DIV8 = 8u;

inline constexpr uint32_t RCC_CLOCKTYPE_SYSCLK = 0x01u;
inline constexpr uint32_t RCC_CLOCKTYPE_HCLK = 0x02u;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK1 = 0x04u;
inline constexpr uint32_t RCC_CLOCKTYPE_PCLK2 = 0x08u;

// Values of CFGR SW.
inline constexpr uint32_t RCC_SYSCLKSOURCE_HSI = RCC_CFGR_SW_HSI;
inline constexpr uint32_t RCC_SYSCLKSOURCE_PLLCLK = RCC_CFGR_SW_PLL;

// AHB prescaler: values of CFGR HPRE in place.
inline constexpr uint32_t RCC_SYSCLK_DIV1 = 0x00u;
inline constexpr uint32_t RCC_SYSCLK_DIV2 = 0x80u;
inline constexpr uint32_t RCC_SYSCLK_DIV4 = 0x90u;
inline constexpr uint32_t RCC_SYSCLK_DIV8 = 0xA0u;
inline constexpr uint32_t RCC_SYSCLK_DIV16 = 0xB0u;
inline constexpr uint32_t RCC_SYSCLK_DIV64 = 0xC0u;
inline constexpr uint32_t RCC_SYSCLK_DIV128 = 0xD0u;
inline constexpr uint32_t RCC_SYSCLK_DIV256 = 0xE0u;
inline constexpr uint32_t RCC_SYSCLK_DIV512 = 0xF0u;

// APB prescalers: values of CFGR PPRE1 in place (for APB2 the field sits 3 bits higher).
inline constexpr uint32_t RCC_HCLK_DIV1 = 0x0000u;
inline constexpr uint32_t RCC_HCLK_DIV2 = 0x1000u;
inline constexpr uint32_t RCC_HCLK_DIV4 = 0x1400u;
inline constexpr uint32_t RCC_HCLK_DIV8 = 0x1800u;
inline constexpr uint32_t RCC_HCLK_DIV16 = 0x1C00u;

// Time-outs in ms.
inline constexpr uint32_t HSI_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t PLL_TIMEOUT_VALUE = 2u;
inline constexpr uint32_t CLOCKSWITCH_TIMEOUT_VALUE = 5000u;

// Factors the PLL accepts: input divider 2..63, multiplier 50..432, P 2/4/6/8, Q 2..15, from
// the HSI. constexpr, so a configuration made of constants can be checked where it is written.
constexpr bool rcc_pll_factors_valid(const RCC_PLLInitTypeDef& pll) {
  const bool p_valid = pll.PLLP == RCC_PLLP_DIV2 || pll.PLLP == RCC_PLLP_DIV4 ||
                       pll.PLLP == RCC_PLLP_DIV6 || pll.PLLP == RCC_PLLP_DIV8;
  return pll.PLLSource == RCC_PLLSOURCE_HSI && pll.PLLM >= 2u && pll.PLLM <= 63u &&
         pll.PLLN >= 50u && pll.PLLN <= 432u && p_valid && pll.PLLQ >= 2u && pll.PLLQ <= 15u;
}

// The PLLCFGR image of valid factors; the whole register is written, so nothing else is set.
constexpr uint32_t rcc_pll_configuration_word(const RCC_PLLInitTypeDef& pll) {
  return RCC_PLLCFGR_PLLM.encode(pll.PLLM) | RCC_PLLCFGR_PLLN.encode(pll.PLLN) |
         RCC_PLLCFGR_PLLP.encode(pll.PLLP / 2u - 1u) | RCC_PLLCFGR_PLLQ.encode(pll.PLLQ);
}

// The system clock the PLL gives from an input of `input_hz` (PLLM must not be 0).
constexpr uint32_t rcc_pll_output_hz(uint32_t input_hz, const RCC_PLLInitTypeDef& pll) {
  return static_cast<uint32_t>(static_cast<uint64_t>(input_hz) * pll.PLLN / pll.PLLM / pll.PLLP);
}

extern "C" {

// HAL_OK once every oscillator named in OscillatorType and the PLL (unless RCC_PLL_NONE)
// are in the requested state. HAL_ERROR for a null pointer, an unsupported oscillator or
// source, factors out of range, or a change that would stop or alter the running system
// clock; HAL_TIMEOUT when an oscillator or the PLL does not get there in time.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct);
// Sets the flash latency (never too small for the clock in force), switches the system
// clock, sets the prescalers, updates SystemCoreClock and re-bases the tick.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency);

// From SystemCoreClock and the prescaler bits, so right once HAL_RCC_ClockConfig has run.
uint32_t HAL_RCC_GetHCLKFreq(void);
uint32_t HAL_RCC_GetPCLK1Freq(void);
uint32_t HAL_RCC_GetPCLK2Freq(void);
// From the clock hardware: the oscillator or PLL that drives the system now.
uint32_t HAL_RCC_GetSysClockFreq(void);
}

// A peripheral clock enable: set the bit, then read it back, which holds the next access to
// the peripheral until its clock runs.
inline void rcc_enable_peripheral_clock(volatile uint32_t& enable_register,
                                        RegisterField enable_bit) {
  set_field(enable_register, enable_bit);
  volatile uint32_t settled = read_field(enable_register, enable_bit);
  static_cast<void>(settled);
}

inline void __HAL_RCC_GPIOA_CLK_ENABLE() {
  rcc_enable_peripheral_clock(RCC->AHB1ENR, RCC_AHB1ENR_GPIOAEN);
}
inline void __HAL_RCC_GPIOB_CLK_ENABLE() {
  rcc_enable_peripheral_clock(RCC->AHB1ENR, RCC_AHB1ENR_GPIOBEN);
}
inline void __HAL_RCC_GPIOC_CLK_ENABLE() {
  rcc_enable_peripheral_clock(RCC->AHB1ENR, RCC_AHB1ENR_GPIOCEN);
}
inline void __HAL_RCC_GPIOH_CLK_ENABLE() {
  rcc_enable_peripheral_clock(RCC->AHB1ENR, RCC_AHB1ENR_GPIOHEN);
}
inline void __HAL_RCC_USART2_CLK_ENABLE() {
  rcc_enable_peripheral_clock(RCC->APB1ENR, RCC_APB1ENR_USART2EN);
}
inline void __HAL_RCC_I2C1_CLK_ENABLE() {
  rcc_enable_peripheral_clock(RCC->APB1ENR, RCC_APB1ENR_I2C1EN);
}
inline void __HAL_RCC_PWR_CLK_ENABLE() {
  rcc_enable_peripheral_clock(RCC->APB1ENR, RCC_APB1ENR_PWREN);
}
inline void __HAL_RCC_SYSCFG_CLK_ENABLE() {
  rcc_enable_peripheral_clock(RCC->APB2ENR, RCC_APB2ENR_SYSCFGEN);
}

#endif
