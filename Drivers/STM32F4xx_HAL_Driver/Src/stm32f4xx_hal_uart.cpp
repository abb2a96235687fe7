// UART: asynchronous set-up and polled transmit. Each byte waits for TXE (data register
// free) before it is written; the call ends when TC shows the last frame has left the shift
// register.
#include "stm32f4xx_hal.h"

#include "stm32f4xx_hal_bus_timing.h"
#include "stm32f4xx_hal_handle_lock.h"
#include "stm32f4xx_hal_wait.h"

static_assert(USE_HAL_UART_REGISTER_CALLBACKS == 0u, "MSP hooks are bound by name only");

// The board's console: 115200 baud from PCLK1 = 42 MHz, a divider of 22.75.
static_assert(uart_brr_oversampling16(42000000u, 115200u) == 0x016Cu);

namespace {

// USART1 and USART6 sit on APB2, the others on APB1.
uint32_t bus_clock(const USART_TypeDef* instance) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(instance);
  const bool on_apb2 = address >= APB2PERIPH_BASE && address < AHB1PERIPH_BASE;
  return on_apb2 ? HAL_RCC_GetPCLK2Freq() : HAL_RCC_GetPCLK1Freq();
}

uint32_t baud_rate_register(const UART_InitTypeDef& init, uint32_t pclk) {
  return init.OverSampling == UART_OVERSAMPLING_8 ? uart_brr_oversampling8(pclk, init.BaudRate)
                                                  : uart_brr_oversampling16(pclk, init.BaudRate);
}

bool wait_status(USART_TypeDef& usart, RegisterField flag, Deadline deadline) {
  return wait_until(deadline, [&usart, flag] { return is_set(usart.SR, flag); }) ==
         WaitOutcome::reached;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef* huart) {
  if (huart == nullptr) return HAL_ERROR;
  if (huart->gState == HAL_UART_STATE_RESET) {
    hal_unlock(huart->Lock);
    HAL_UART_MspInit(huart);
  }
  const UART_InitTypeDef& init = huart->Init;
  USART_TypeDef& usart = *huart->Instance;
  const uint32_t brr = baud_rate_register(init, bus_clock(&usart));
  if (!uart_brr_is_valid(brr)) return HAL_ERROR;

  huart->gState = HAL_UART_STATE_BUSY;
  clear_field(usart.CR1, USART_CR1_UE);
  // Plain asynchronous: no LIN, no synchronous clock, no smartcard, half-duplex or IrDA.
  modify_bits(usart.CR2, mask_of(USART_CR2_STOP, USART_CR2_LINEN, USART_CR2_CLKEN),
              init.StopBits & USART_CR2_STOP.mask());
  modify_bits(usart.CR1,
              mask_of(USART_CR1_M, USART_CR1_PCE, USART_CR1_PS, USART_CR1_TE, USART_CR1_RE, USART_CR1_OVER8),
              init.WordLength | init.Parity | init.Mode | init.OverSampling);
  modify_bits(usart.CR3,
              mask_of(USART_CR3_RTSE, USART_CR3_CTSE, USART_CR3_SCEN, USART_CR3_HDSEL, USART_CR3_IREN),
              init.HwFlowCtl & mask_of(USART_CR3_RTSE, USART_CR3_CTSE));
  usart.BRR = brr;
  set_field(usart.CR1, USART_CR1_UE);

  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_READY;
  huart->RxState = HAL_UART_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef* huart, const uint8_t* pData,
                                    uint16_t Size, uint32_t Timeout) {
  const uint32_t start_tick = HAL_GetTick();
  if (huart == nullptr) return HAL_ERROR;
  if (huart->gState != HAL_UART_STATE_READY) return HAL_BUSY;
  if (pData == nullptr || Size == 0u) return HAL_ERROR;
  if (!hal_try_lock(huart->Lock)) return HAL_BUSY;

  huart->ErrorCode = HAL_UART_ERROR_NONE;
  huart->gState = HAL_UART_STATE_BUSY_TX;
  USART_TypeDef& usart = *huart->Instance;
  const Deadline deadline{start_tick, Timeout};

  HAL_StatusTypeDef status = HAL_OK;
  for (uint16_t i = 0; i < Size && status == HAL_OK; ++i) {
    if (wait_status(usart, USART_SR_TXE, deadline)) {
      usart.DR = pData[i];
    } else {
      status = HAL_TIMEOUT;
    }
  }
  if (status == HAL_OK && !wait_status(usart, USART_SR_TC, deadline)) status = HAL_TIMEOUT;

  huart->gState = HAL_UART_STATE_READY;
  hal_unlock(huart->Lock);
  return status;
}

__attribute__((weak)) void HAL_UART_MspInit(UART_HandleTypeDef*) {}
}
