// Universal synchronous/asynchronous receiver-transmitter (USART2), 0x40004400.
#ifndef STM32F401XE_USART_H
#define STM32F401XE_USART_H

#include <cstddef>
#include <cstdint>

#include "register_access.h"

struct USART_TypeDef {
  volatile uint32_t SR;    // 0x00 status
  volatile uint32_t DR;    // 0x04 data
  volatile uint32_t BRR;   // 0x08 baud rate
  volatile uint32_t CR1;   // 0x0C
  volatile uint32_t CR2;   // 0x10
  volatile uint32_t CR3;   // 0x14
  volatile uint32_t GTPR;  // 0x18
};
static_assert(offsetof(USART_TypeDef, GTPR) == 0x18);

// SR. TXE is cleared by a write to DR; TC by reading SR then writing DR (or writing 0 to it).
inline constexpr RegisterField USART_SR_TC = register_bit(6);
inline constexpr RegisterField USART_SR_TXE = register_bit(7);

inline constexpr RegisterField USART_DR_DR{0, 9};

// BRR: USARTDIV = DIV_Mantissa + DIV_Fraction / 16 (oversampling by 16).
inline constexpr RegisterField USART_BRR_DIV_Fraction{0, 4};
inline constexpr RegisterField USART_BRR_DIV_Mantissa{4, 12};

inline constexpr RegisterField USART_CR1_RE = register_bit(2);
inline constexpr RegisterField USART_CR1_TE = register_bit(3);
inline constexpr RegisterField USART_CR1_PS = register_bit(9);
inline constexpr RegisterField USART_CR1_PCE = register_bit(10);
inline constexpr RegisterField USART_CR1_M = register_bit(12);
inline constexpr RegisterField USART_CR1_UE = register_bit(13);
inline constexpr RegisterField USART_CR1_OVER8 = register_bit(15);

inline constexpr RegisterField USART_CR2_CLKEN = register_bit(11);
inline constexpr RegisterField USART_CR2_STOP{12, 2};
inline constexpr RegisterField USART_CR2_LINEN = register_bit(14);

inline constexpr RegisterField USART_CR3_IREN = register_bit(1);
inline constexpr RegisterField USART_CR3_HDSEL = register_bit(3);
inline constexpr RegisterField USART_CR3_SCEN = register_bit(5);
inline constexpr RegisterField USART_CR3_RTSE = register_bit(8);
inline constexpr RegisterField USART_CR3_CTSE = register_bit(9);

#endif
