// General-purpose I/O: pin set-up, with EXTI line routing for interrupt and event inputs,
// and output writes.
#ifndef STM32F4XX_HAL_GPIO_H
#define STM32F4XX_HAL_GPIO_H

#include <cstdint>

#include "stm32f4xx_hal_def.h"

struct GPIO_InitTypeDef {
  uint32_t Pin;        // GPIO_PIN_* mask: every pin set here is configured alike
  uint32_t Mode;       // GPIO_MODE_*
  uint32_t Pull;       // GPIO_NOPULL, GPIO_PULLUP or GPIO_PULLDOWN
  uint32_t Speed;      // GPIO_SPEED_FREQ_*; output and alternate-function modes only
  uint32_t Alternate;  // alternate function number; alternate-function modes only
};

enum GPIO_PinState {
  GPIO_PIN_RESET = 0,
  GPIO_PIN_SET = 1,
};

inline constexpr uint16_t GPIO_PIN_0 = 0x0001u;
inline constexpr uint16_t GPIO_PIN_1 = 0x0002u;
inline constexpr uint16_t GPIO_PIN_2 = 0x0004u;
inline constexpr uint16_t GPIO_PIN_3 = 0x0008u;
inline constexpr uint16_t GPIO_PIN_4 = 0x0010u;
inline constexpr uint16_t GPIO_PIN_5 = 0x0020u;
inline constexpr uint16_t GPIO_PIN_6 = 0x0040u;
inline constexpr uint16_t GPIO_PIN_7 = 0x0080u;
inline constexpr uint16_t GPIO_PIN_8 = 0x0100u;
inline constexpr uint16_t GPIO_PIN_9 = 0x0200u;
inline constexpr uint16_t GPIO_PIN_10 = 0x0400u;
inline constexpr uint16_t GPIO_PIN_11 = 0x0800u;
inline constexpr uint16_t GPIO_PIN_12 = 0x1000u;
inline constexpr uint16_t GPIO_PIN_13 = 0x2000u;
inline constexpr uint16_t GPIO_PIN_14 = 0x4000u;
inline constexpr uint16_t GPIO_PIN_15 = 0x8000u;
inline constexpr uint16_t GPIO_PIN_All = 0xFFFFu;

// A mode word is made of these parts: the MODER value, the output type, whether the pin's
// EXTI line raises an interrupt and/or an event, and on which edges.
inline constexpr RegisterField GPIO_MODE_MODER_PART{0, 2};
inline constexpr RegisterField GPIO_MODE_OPEN_DRAIN_PART = register_bit(4);
inline constexpr RegisterField GPIO_MODE_EXTI_INTERRUPT_PART = register_bit(16);
inline constexpr RegisterField GPIO_MODE_EXTI_EVENT_PART = register_bit(17);
inline constexpr RegisterField GPIO_MODE_RISING_EDGE_PART = register_bit(20);
inline constexpr RegisterField GPIO_MODE_FALLING_EDGE_PART = register_bit(21);

inline constexpr uint32_t GPIO_MODE_INPUT = GPIO_MODER_INPUT;
inline constexpr uint32_t GPIO_MODE_OUTPUT_PP = GPIO_MODER_OUTPUT;
inline constexpr uint32_t GPIO_MODE_OUTPUT_OD = GPIO_MODER_OUTPUT | GPIO_MODE_OPEN_DRAIN_PART.mask();
inline constexpr uint32_t GPIO_MODE_AF_PP = GPIO_MODER_ALTERNATE;
inline constexpr uint32_t GPIO_MODE_AF_OD = GPIO_MODER_ALTERNATE | GPIO_MODE_OPEN_DRAIN_PART.mask();
inline constexpr uint32_t GPIO_MODE_ANALOG = GPIO_MODER_ANALOG;
inline constexpr uint32_t GPIO_MODE_IT_RISING =
    GPIO_MODE_INPUT | mask_of(GPIO_MODE_EXTI_INTERRUPT_PART, GPIO_MODE_RISING_EDGE_PART);
inline constexpr uint32_t GPIO_MODE_IT_FALLING =
    GPIO_MODE_INPUT | mask_of(GPIO_MODE_EXTI_INTERRUPT_PART, GPIO_MODE_FALLING_EDGE_PART);
inline constexpr uint32_t GPIO_MODE_IT_RISING_FALLING =
    GPIO_MODE_IT_RISING | GPIO_MODE_IT_FALLING;
inline constexpr uint32_t GPIO_MODE_EVT_RISING =
    GPIO_MODE_INPUT | mask_of(GPIO_MODE_EXTI_EVENT_PART, GPIO_MODE_RISING_EDGE_PART);
inline constexpr uint32_t GPIO_MODE_EVT_FALLING =
    GPIO_MODE_INPUT | mask_of(GPIO_MODE_EXTI_EVENT_PART, GPIO_MODE_FALLING_EDGE_PART);
inline constexpr uint32_t GPIO_MODE_EVT_RISING_FALLING =
    GPIO_MODE_EVT_RISING | GPIO_MODE_EVT_FALLING;
static_assert(GPIO_MODE_AF_OD == 0x12u);
static_assert(GPIO_MODE_IT_FALLING == 0x210000u);

// Values of PUPDR and OSPEEDR.
inline constexpr uint32_t GPIO_NOPULL = 0u;
inline constexpr uint32_t GPIO_PULLUP = 1u;
inline constexpr uint32_t GPIO_PULLDOWN = 2u;

inline constexpr uint32_t GPIO_SPEED_FREQ_LOW = 0u;
inline constexpr uint32_t GPIO_SPEED_FREQ_MEDIUM = 1u;
inline constexpr uint32_t GPIO_SPEED_FREQ_HIGH = 2u;
inline constexpr uint32_t GPIO_SPEED_FREQ_VERY_HIGH = 3u;

// Alternate function numbers of the pins this board uses.
inline constexpr uint32_t GPIO_AF4_I2C1 = 4u;   // PB8 SCL, PB9 SDA
inline constexpr uint32_t GPIO_AF7_USART2 = 7u; // PA2 TX, PA3 RX

extern "C" {

// For each pin set in Pin: output speed and type (output and alternate-function modes), pull
// (all but analog), alternate function (alternate-function modes), then the mode. For an
// interrupt or event mode also: SYSCFG clock on, the pin's EXTI line routed to this port,
// its triggers and masks set from the mode. Never enables an interrupt in the NVIC. Values
// wider than their register field are cut to it, so no other pin is touched.
void HAL_GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_Init);
// One write of BSRR; other pins keep their level.
void HAL_GPIO_WritePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin, GPIO_PinState PinState);
// Inverts the output latch of the given pins with one write of BSRR.
void HAL_GPIO_TogglePin(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin);
}

#endif
