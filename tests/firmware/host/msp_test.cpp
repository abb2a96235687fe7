// The board's set-up hooks that the platform layer calls back: which clocks and pins each
// turns on, in which order, and that they leave other instances alone.

#include <gtest/gtest.h>

#include "fake_board.h"

namespace {

using tova_test::board;

// Each test calls a hook directly with a handle that holds just an instance, then reads the clock
// registers and the recorded pin set-up. The reset clears the register memory first, so a set bit
// can only come from the hook under test.
class MspHooks : public testing::Test {
 protected:
  void SetUp() override { tova_test::reset_board(); }
};

TEST_F(MspHooks, SystemHookTurnsOnSyscfgAndPwrClocks) {
  HAL_MspInit();
  EXPECT_TRUE(is_set(RCC->APB2ENR, RCC_APB2ENR_SYSCFGEN));
  EXPECT_TRUE(is_set(RCC->APB1ENR, RCC_APB1ENR_PWREN));
}

TEST_F(MspHooks, I2c1GetsItsPinsBeforeItsClock) {
  I2C_HandleTypeDef handle{};
  handle.Instance = I2C1;
  HAL_I2C_MspInit(&handle);

  ASSERT_EQ(board().gpio_inits.size(), 1u);
  // The third member is a copy of APB1ENR taken while the pins were being set up. It proves the
  // order, which the final register value cannot: the I2C1 bit must be clear in the copy and set
  // afterwards.
  const auto &[port, pins, clocks_then] = board().gpio_inits[0];
  EXPECT_EQ(port, GPIOB_BASE);
  EXPECT_EQ(pins.Pin, GPIO_PIN_8 | GPIO_PIN_9);
  EXPECT_EQ(pins.Mode, GPIO_MODE_AF_OD);
  EXPECT_EQ(pins.Pull, GPIO_NOPULL);
  EXPECT_EQ(pins.Speed, GPIO_SPEED_FREQ_VERY_HIGH);
  EXPECT_EQ(pins.Alternate, GPIO_AF4_I2C1);
  EXPECT_TRUE(is_set(RCC->AHB1ENR, RCC_AHB1ENR_GPIOBEN));
  EXPECT_FALSE(clocks_then & RCC_APB1ENR_I2C1EN.mask()) << "I2C1 clock on before its pins";
  EXPECT_TRUE(is_set(RCC->APB1ENR, RCC_APB1ENR_I2C1EN));
}

TEST_F(MspHooks, Usart2GetsItsClockBeforeItsPins) {
  UART_HandleTypeDef handle{};
  handle.Instance = USART2;
  HAL_UART_MspInit(&handle);

  ASSERT_EQ(board().gpio_inits.size(), 1u);
  const auto &[port, pins, clocks_then] = board().gpio_inits[0];
  EXPECT_EQ(port, GPIOA_BASE);
  EXPECT_EQ(pins.Pin, GPIO_PIN_2 | GPIO_PIN_3);
  EXPECT_EQ(pins.Mode, GPIO_MODE_AF_PP);
  EXPECT_EQ(pins.Speed, GPIO_SPEED_FREQ_LOW);
  EXPECT_EQ(pins.Alternate, GPIO_AF7_USART2);
  // The opposite order from I2C1: the peripheral clock must already be on in the copy taken at pin
  // set-up.
  EXPECT_TRUE(clocks_then & RCC_APB1ENR_USART2EN.mask());
  EXPECT_TRUE(is_set(RCC->AHB1ENR, RCC_AHB1ENR_GPIOAEN));
}

TEST_F(MspHooks, OtherInstancesAreLeftAlone) {
  I2C_HandleTypeDef i2c{};
  i2c.Instance = reinterpret_cast<I2C_TypeDef *>(I2C1_BASE + 0x400);  // I2C2
  UART_HandleTypeDef uart{};
  uart.Instance = reinterpret_cast<USART_TypeDef *>(USART2_BASE + 0x400);  // USART3's place
  HAL_I2C_MspInit(&i2c);
  HAL_UART_MspInit(&uart);
  EXPECT_TRUE(board().gpio_inits.empty());
  // Both registers started at zero, so this catches any clock turned on before the hook checked
  // the instance.
  EXPECT_EQ(RCC->APB1ENR, 0u);
  EXPECT_EQ(RCC->AHB1ENR, 0u);
}

}  // namespace
