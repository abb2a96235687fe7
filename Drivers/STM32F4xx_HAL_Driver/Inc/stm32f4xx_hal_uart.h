// UART, asynchronous, polled transmit.
#ifndef STM32F4XX_HAL_UART_H
#define STM32F4XX_HAL_UART_H

#include <cstdint>

#include "stm32f4xx_hal_def.h"

struct UART_InitTypeDef {
  uint32_t BaudRate;
  uint32_t WordLength;    // UART_WORDLENGTH_*
  uint32_t StopBits;      // UART_STOPBITS_*
  uint32_t Parity;        // UART_PARITY_*
  uint32_t Mode;          // UART_MODE_*
  uint32_t HwFlowCtl;     // UART_HWCONTROL_*
  uint32_t OverSampling;  // UART_OVERSAMPLING_*
};

enum HAL_UART_StateTypeDef : uint8_t {
  HAL_UART_STATE_RESET = 0x00,  // not yet initialised: the next HAL_UART_Init runs the MSP hook
  HAL_UART_STATE_READY = 0x20,
  HAL_UART_STATE_BUSY = 0x24,   // being initialised
  HAL_UART_STATE_BUSY_TX = 0x21,
  HAL_UART_STATE_BUSY_RX = 0x22,
};

struct UART_HandleTypeDef {
  USART_TypeDef* Instance;
  UART_InitTypeDef Init;
  HAL_LockTypeDef Lock;
  HAL_UART_StateTypeDef gState;   // transmitter side and the handle as a whole
  HAL_UART_StateTypeDef RxState;
  uint32_t ErrorCode;
};

inline constexpr uint32_t HAL_UART_ERROR_NONE = 0x00000000u;

// Init values, each the register bits it stands for.
inline constexpr uint32_t UART_WORDLENGTH_8B = 0x0000u;
inline constexpr uint32_t UART_WORDLENGTH_9B = 0x1000u;  // CR1 M
inline constexpr uint32_t UART_STOPBITS_1 = 0x0000u;
inline constexpr uint32_t UART_STOPBITS_2 = 0x2000u;     // CR2 STOP = 10
inline constexpr uint32_t UART_PARITY_NONE = 0x0000u;
inline constexpr uint32_t UART_PARITY_EVEN = 0x0400u;    // CR1 PCE
inline constexpr uint32_t UART_PARITY_ODD = 0x0600u;     // CR1 PCE and PS
inline constexpr uint32_t UART_MODE_RX = 0x04u;          // CR1 RE
inline constexpr uint32_t UART_MODE_TX = 0x08u;          // CR1 TE
inline constexpr uint32_t UART_MODE_TX_RX = 0x0Cu;
inline constexpr uint32_t UART_HWCONTROL_NONE = 0x0000u;
inline constexpr uint32_t UART_HWCONTROL_RTS = 0x0100u;  // CR3 RTSE
inline constexpr uint32_t UART_HWCONTROL_CTS = 0x0200u;  // CR3 CTSE
inline constexpr uint32_t UART_HWCONTROL_RTS_CTS = 0x0300u;
inline constexpr uint32_t UART_OVERSAMPLING_16 = 0x0000u;
inline constexpr uint32_t UART_OVERSAMPLING_8 = 0x8000u; // CR1 OVER8

extern "C" {

// HAL_ERROR for a null handle or a baud rate the divider cannot reach from the bus clock. On
// the first call (gState reset) unlocks the handle and calls HAL_UART_MspInit. Programs the
// USART for plain asynchronous operation and enables it: gState and RxState ready, HAL_OK.
HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart);

// Sends Size bytes, one per frame, polling; returns when the last has left the shift
// register. Timeout, in ms from entry, bounds the whole call. HAL_BUSY when gState is not
// ready or the handle is locked; HAL_ERROR for a null handle or buffer or a Size of 0 (nothing
// sent); HAL_TIMEOUT when the time-out expires first (bytes written stay sent, gState ready).
HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData,
                                    uint16_t Size, uint32_t Timeout);

// Pins and clock of the instance; called by the first HAL_UART_Init.
void HAL_UART_MspInit(UART_HandleTypeDef* huart);
}

#endif
