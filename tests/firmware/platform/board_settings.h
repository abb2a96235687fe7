// The board's settings as the firmware's configuration passes them to the platform layer.
#pragma once

#include "stm32f4xx_hal.h"

namespace platform_test {

// I2C1: 100 kHz master, 7-bit addressing.
inline I2C_InitTypeDef board_bus() {
  return I2C_InitTypeDef{100000u, I2C_DUTYCYCLE_2, 0u, I2C_ADDRESSINGMODE_7BIT,
                         I2C_DUALADDRESS_DISABLE, 0u, I2C_GENERALCALL_DISABLE, I2C_NOSTRETCH_DISABLE};
}

// USART2: 115200 baud, 8N1.
inline UART_InitTypeDef board_console() {
  return UART_InitTypeDef{115200u, UART_WORDLENGTH_8B, UART_STOPBITS_1, UART_PARITY_NONE,
                          UART_MODE_TX_RX, UART_HWCONTROL_NONE, UART_OVERSAMPLING_16};
}

}  // namespace platform_test
