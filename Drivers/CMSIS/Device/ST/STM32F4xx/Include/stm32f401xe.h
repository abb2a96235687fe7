// STM32F401xE device definitions: exception and interrupt numbers, the memory map of the
// peripherals the firmware uses, and their instances.
#ifndef STM32F401XE_H
#define STM32F401XE_H

#include <cstdint>

// Core exceptions are negative (exception number - 16); device interrupts count from 0 and
// sit at word 16 + n of the vector table.
enum IRQn_Type : int32_t {
  NonMaskableInt_IRQn = -14,
  HardFault_IRQn = -13,
  MemoryManagement_IRQn = -12,
  BusFault_IRQn = -11,
  UsageFault_IRQn = -10,
  SVCall_IRQn = -5,
  DebugMonitor_IRQn = -4,
  PendSV_IRQn = -2,
  SysTick_IRQn = -1,
  WWDG_IRQn = 0,
  PVD_IRQn = 1,
  TAMP_STAMP_IRQn = 2,
  RTC_WKUP_IRQn = 3,
  FLASH_IRQn = 4,
  RCC_IRQn = 5,
  EXTI0_IRQn = 6,
  EXTI1_IRQn = 7,
  EXTI2_IRQn = 8,
  EXTI3_IRQn = 9,
  EXTI4_IRQn = 10,
  DMA1_Stream0_IRQn = 11,
  DMA1_Stream1_IRQn = 12,
  DMA1_Stream2_IRQn = 13,
  DMA1_Stream3_IRQn = 14,
  DMA1_Stream4_IRQn = 15,
  DMA1_Stream5_IRQn = 16,
  DMA1_Stream6_IRQn = 17,
  ADC_IRQn = 18,
  EXTI9_5_IRQn = 23,
  TIM1_BRK_TIM9_IRQn = 24,
  TIM1_UP_TIM10_IRQn = 25,
  TIM1_TRG_COM_TIM11_IRQn = 26,
  TIM1_CC_IRQn = 27,
  TIM2_IRQn = 28,
  TIM3_IRQn = 29,
  TIM4_IRQn = 30,
  I2C1_EV_IRQn = 31,
  I2C1_ER_IRQn = 32,
  I2C2_EV_IRQn = 33,
  I2C2_ER_IRQn = 34,
  SPI1_IRQn = 35,
  SPI2_IRQn = 36,
  USART1_IRQn = 37,
  USART2_IRQn = 38,
  EXTI15_10_IRQn = 40,
  RTC_Alarm_IRQn = 41,
  OTG_FS_WKUP_IRQn = 42,
  DMA1_Stream7_IRQn = 47,
  SDIO_IRQn = 49,
  TIM5_IRQn = 50,
  SPI3_IRQn = 51,
  DMA2_Stream0_IRQn = 56,
  DMA2_Stream1_IRQn = 57,
  DMA2_Stream2_IRQn = 58,
  DMA2_Stream3_IRQn = 59,
  DMA2_Stream4_IRQn = 60,
  OTG_FS_IRQn = 67,
  DMA2_Stream5_IRQn = 68,
  DMA2_Stream6_IRQn = 69,
  DMA2_Stream7_IRQn = 70,
  USART6_IRQn = 71,
  I2C3_EV_IRQn = 72,
  I2C3_ER_IRQn = 73,
  FPU_IRQn = 81,
  SPI4_IRQn = 84,
};

// Device interrupts 0..84: the vector table has 16 + 85 words.
inline constexpr uint32_t DEVICE_INTERRUPT_COUNT = 85u;

#define __NVIC_PRIO_BITS 4u  // priority bits the NVIC implements
#include "core_cm4.h"
#include "system_stm32f4xx.h"

#include "stm32f401xe_exti.h"
#include "stm32f401xe_flash.h"
#include "stm32f401xe_gpio.h"
#include "stm32f401xe_i2c.h"
#include "stm32f401xe_pwr.h"
#include "stm32f401xe_rcc.h"
#include "stm32f401xe_syscfg.h"
#include "stm32f401xe_usart.h"

// Memory map.
inline constexpr uintptr_t FLASH_BASE = 0x08000000u;
inline constexpr uintptr_t SRAM1_BASE = 0x20000000u;
inline constexpr uintptr_t PERIPH_BASE = 0x40000000u;
inline constexpr uintptr_t APB1PERIPH_BASE = PERIPH_BASE;
inline constexpr uintptr_t APB2PERIPH_BASE = PERIPH_BASE + 0x00010000u;
inline constexpr uintptr_t AHB1PERIPH_BASE = PERIPH_BASE + 0x00020000u;

inline constexpr uintptr_t USART2_BASE = APB1PERIPH_BASE + 0x4400u;
inline constexpr uintptr_t I2C1_BASE = APB1PERIPH_BASE + 0x5400u;
inline constexpr uintptr_t PWR_BASE = APB1PERIPH_BASE + 0x7000u;
inline constexpr uintptr_t SYSCFG_BASE = APB2PERIPH_BASE + 0x3800u;
inline constexpr uintptr_t EXTI_BASE = APB2PERIPH_BASE + 0x3C00u;
inline constexpr uintptr_t GPIOA_BASE = AHB1PERIPH_BASE + 0x0000u;
inline constexpr uintptr_t GPIOB_BASE = AHB1PERIPH_BASE + 0x0400u;
inline constexpr uintptr_t GPIOC_BASE = AHB1PERIPH_BASE + 0x0800u;
inline constexpr uintptr_t GPIOH_BASE = AHB1PERIPH_BASE + 0x1C00u;
inline constexpr uintptr_t RCC_BASE = AHB1PERIPH_BASE + 0x3800u;
inline constexpr uintptr_t FLASH_R_BASE = AHB1PERIPH_BASE + 0x3C00u;

// GPIO ports are 0x400 apart in port order, so a port's index (A 0 ... H 7), which EXTI
// routing needs, follows from its address.
inline constexpr uintptr_t GPIO_PORT_STRIDE = 0x400u;
static_assert((GPIOH_BASE - GPIOA_BASE) / GPIO_PORT_STRIDE == 7u);

inline constexpr MappedPeripheral<USART_TypeDef, USART2_BASE> USART2{};
inline constexpr MappedPeripheral<I2C_TypeDef, I2C1_BASE> I2C1{};
inline constexpr MappedPeripheral<PWR_TypeDef, PWR_BASE> PWR{};
inline constexpr MappedPeripheral<SYSCFG_TypeDef, SYSCFG_BASE> SYSCFG{};
inline constexpr MappedPeripheral<EXTI_TypeDef, EXTI_BASE> EXTI{};
inline constexpr MappedPeripheral<GPIO_TypeDef, GPIOA_BASE> GPIOA{};
inline constexpr MappedPeripheral<GPIO_TypeDef, GPIOB_BASE> GPIOB{};
inline constexpr MappedPeripheral<GPIO_TypeDef, GPIOC_BASE> GPIOC{};
inline constexpr MappedPeripheral<GPIO_TypeDef, GPIOH_BASE> GPIOH{};
inline constexpr MappedPeripheral<RCC_TypeDef, RCC_BASE> RCC{};
inline constexpr MappedPeripheral<FLASH_TypeDef, FLASH_R_BASE> FLASH{};

#endif
