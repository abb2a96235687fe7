// UART set-up and polled transmit: registers, refusals and the one time-out from entry.
#include <gtest/gtest.h>

#include <cstring>

#include "board_settings.h"
#include "stm32f4xx_hal.h"
#include "test_clock.h"

namespace {

using platform_test::board_console;
using platform_test::reset_board;
using platform_test::test_clock;

TEST(UartInit, ProgramsTheConsoleFrom42MHzForPlainAsynchronousUse) {
  reset_board();
  USART2->CR2 = mask_of(USART_CR2_LINEN, USART_CR2_CLKEN);  // left from before
  USART2->CR3 = mask_of(USART_CR3_SCEN, USART_CR3_HDSEL, USART_CR3_IREN);
  UART_HandleTypeDef h{};
  h.Instance = USART2;
  h.Init = board_console();
  ASSERT_EQ(HAL_UART_Init(&h), HAL_OK);
  EXPECT_EQ(USART2->BRR, 0x016Cu);
  EXPECT_EQ(USART2->CR1, 0x200Cu);  // UE, TE, RE
  EXPECT_EQ(USART2->CR2, 0u);
  EXPECT_EQ(USART2->CR3, 0u);
  EXPECT_EQ(h.gState, HAL_UART_STATE_READY);
  EXPECT_EQ(h.RxState, HAL_UART_STATE_READY);
  EXPECT_EQ(test_clock().uart_msp_calls, 1);
  ASSERT_EQ(HAL_UART_Init(&h), HAL_OK);
  EXPECT_EQ(test_clock().uart_msp_calls, 1);
}

TEST(UartInit, RefusesABaudRateTheDividerCannotReach) {
  for (uint32_t baud : {0u, 4000000u, 600u}) {  // no rate, divider below 1, above 4095
    reset_board();
    UART_HandleTypeDef h{};
    h.Instance = USART2;
    h.Init = board_console();
    h.Init.BaudRate = baud;
    EXPECT_EQ(HAL_UART_Init(&h), HAL_ERROR) << baud;
    EXPECT_FALSE(is_set(USART2->CR1, USART_CR1_UE)) << baud;
  }
  EXPECT_EQ(HAL_UART_Init(nullptr), HAL_ERROR);
}

class UartTransmit : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board();
    handle.Instance = USART2;
    handle.Init = board_console();
    handle.gState = HAL_UART_STATE_READY;
  }
  HAL_StatusTypeDef send(const char* text, uint32_t timeout = 10u) {
    entry_tick = uwTick + 1u;
    return HAL_UART_Transmit(&handle, reinterpret_cast<const uint8_t*>(text),
                             static_cast<uint16_t>(std::strlen(text)), timeout);
  }
  uint32_t ticks_since_entry() const { return uwTick - entry_tick; }

  UART_HandleTypeDef handle{};
  uint32_t entry_tick = 0;
};

TEST_F(UartTransmit, RefusalsSendNothing) {
  const uint8_t byte = 'x';
  set_bits(USART2->SR, mask_of(USART_SR_TXE, USART_SR_TC));
  EXPECT_EQ(HAL_UART_Transmit(&handle, &byte, 0u, 10u), HAL_ERROR);
  EXPECT_EQ(HAL_UART_Transmit(&handle, nullptr, 1u, 10u), HAL_ERROR);
  EXPECT_EQ(HAL_UART_Transmit(nullptr, &byte, 1u, 10u), HAL_ERROR);
  handle.Lock = HAL_LOCKED;
  EXPECT_EQ(HAL_UART_Transmit(&handle, &byte, 1u, 10u), HAL_BUSY);
  handle.Lock = HAL_UNLOCKED;
  handle.gState = HAL_UART_STATE_BUSY_TX;
  EXPECT_EQ(HAL_UART_Transmit(&handle, &byte, 1u, 10u), HAL_BUSY);
  EXPECT_EQ(USART2->DR, 0u);
}

TEST_F(UartTransmit, SendsEveryByteAndEndsOnTransmissionComplete) {
  set_bits(USART2->SR, mask_of(USART_SR_TXE, USART_SR_TC));
  EXPECT_EQ(send("Hello\r\n"), HAL_OK);
  EXPECT_EQ(USART2->DR, static_cast<uint32_t>('\n'));
  EXPECT_EQ(handle.gState, HAL_UART_STATE_READY);
  EXPECT_EQ(handle.Lock, HAL_UNLOCKED);
}

TEST_F(UartTransmit, DataRegisterNeverFreeTimesOutAndTheNextCallWorks) {
  EXPECT_EQ(send("abc"), HAL_TIMEOUT);
  EXPECT_EQ(ticks_since_entry(), 11u);  // gives up once more than 10 ms have passed
  EXPECT_EQ(USART2->DR, 0u);
  EXPECT_EQ(handle.gState, HAL_UART_STATE_READY);
  EXPECT_EQ(handle.Lock, HAL_UNLOCKED);

  set_bits(USART2->SR, mask_of(USART_SR_TXE, USART_SR_TC));
  EXPECT_EQ(send("next"), HAL_OK);
}

TEST_F(UartTransmit, WaitsForTransmissionCompleteAfterTheLastByte) {
  set_field(USART2->SR, USART_SR_TXE);  // every byte is taken, the last never finishes
  EXPECT_EQ(send("ab"), HAL_TIMEOUT);
  EXPECT_EQ(ticks_since_entry(), 11u);
  EXPECT_EQ(USART2->DR, static_cast<uint32_t>('b'));
}

TEST_F(UartTransmit, TimeOutSpanningTheTickWrapEndsOnTime) {
  uwTick = 0xFFFFFFF8u;
  EXPECT_EQ(send("x"), HAL_TIMEOUT);
  EXPECT_EQ(ticks_since_entry(), 11u);
  EXPECT_EQ(uwTick, 0x00000004u);  // entry at 0xFFFFFFF9, plus 11
}

}  // namespace
