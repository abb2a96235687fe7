// Pin set-up and output writes, checked in the port, SYSCFG and EXTI registers.
#include <gtest/gtest.h>

#include "stm32f4xx_hal.h"
#include "test_clock.h"

namespace {

using platform_test::reset_board;

// Gives the field's value moved down to bit 0, so full speed bits on pin 9 compare as 3 and not as
// 3 << 18.
uint32_t field(uint32_t reg, RegisterField f) { return f.decode(reg); }

class GpioInit : public ::testing::Test {
 protected:
  // The tests compare whole registers, which works because the board is reset before each one and
  // bits set by an earlier test cannot show up.
  void SetUp() override { reset_board(); }
};

TEST_F(GpioInit, I2cPinsBecomeOpenDrainAlternateFunction4AtVeryHighSpeed) {
  GPIO_InitTypeDef init{GPIO_PIN_8 | GPIO_PIN_9, GPIO_MODE_AF_OD, GPIO_NOPULL,
                        GPIO_SPEED_FREQ_VERY_HIGH, GPIO_AF4_I2C1};
  GPIOB->PUPDR = 0xFFFFFFFFu;  // every pin pulled: only 8 and 9 may change
  HAL_GPIO_Init(GPIOB, &init);
  for (uint32_t pin : {8u, 9u}) {
    EXPECT_EQ(field(GPIOB->MODER, GPIO_MODER_MODER(pin)), GPIO_MODER_ALTERNATE) << pin;
    EXPECT_EQ(field(GPIOB->OTYPER, GPIO_OTYPER_OT(pin)), 1u) << pin;
    EXPECT_EQ(field(GPIOB->OSPEEDR, GPIO_OSPEEDR_OSPEEDR(pin)), 3u) << pin;
    EXPECT_EQ(field(GPIOB->PUPDR, GPIO_PUPDR_PUPDR(pin)), 0u) << pin;
  }
  // Four bits per pin, with pin 8 at bits 0 to 3 and pin 9 at bits 4 to 7: function 4 in both
  // gives 0x44.
  EXPECT_EQ(GPIOB->AFR[1], 0x00000044u);  // AFRH: pins 8 and 9
  EXPECT_EQ(GPIOB->AFR[0], 0u);
  // Two bits per pin put pins 8 and 9 at bits 16 to 19, the single hex digit cleared from the
  // all-ones value. Alternate mode is 2 in each field, hence 0xA at the same place in MODER.
  EXPECT_EQ(GPIOB->PUPDR, 0xFFF0FFFFu);
  EXPECT_EQ(GPIOB->MODER, 0x000A0000u);
}

TEST_F(GpioInit, UartPinsUseTheLowAlternateFunctionRegister) {
  GPIO_InitTypeDef init{GPIO_PIN_2 | GPIO_PIN_3, GPIO_MODE_AF_PP, GPIO_NOPULL,
                        GPIO_SPEED_FREQ_LOW, GPIO_AF7_USART2};
  HAL_GPIO_Init(GPIOA, &init);
  EXPECT_EQ(GPIOA->AFR[0], 0x00007700u);
  EXPECT_EQ(GPIOA->MODER, 0x000000A0u);
  EXPECT_EQ(GPIOA->OTYPER, 0u);
}

TEST_F(GpioInit, OutputAndInputModesLeaveTheFieldsTheyDoNotUse) {
  GPIOA->AFR[0] = 0x00F00000u;  // pin 5's alternate function: not an AF mode, so kept
  GPIO_InitTypeDef led{GPIO_PIN_5, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0};
  HAL_GPIO_Init(GPIOA, &led);
  EXPECT_EQ(field(GPIOA->MODER, GPIO_MODER_MODER(5)), GPIO_MODER_OUTPUT);
  EXPECT_EQ(GPIOA->AFR[0], 0x00F00000u);

  // Speed and output type are preset to values that differ from the request below, so an input
  // set-up that wrote them would be noticed.
  GPIOC->OSPEEDR = GPIO_OSPEEDR_OSPEEDR(0).encode(3u);
  GPIOC->OTYPER = 1u;
  GPIO_InitTypeDef input{GPIO_PIN_0, GPIO_MODE_INPUT, GPIO_PULLUP, GPIO_SPEED_FREQ_LOW, 0};
  HAL_GPIO_Init(GPIOC, &input);
  EXPECT_EQ(field(GPIOC->OSPEEDR, GPIO_OSPEEDR_OSPEEDR(0)), 3u);
  EXPECT_EQ(GPIOC->OTYPER, 1u);
  EXPECT_EQ(field(GPIOC->PUPDR, GPIO_PUPDR_PUPDR(0)), GPIO_PULLUP);

  // The request asks for no pull while the register holds a pull-down: if analog mode wrote PUPDR,
  // the field would read 0.
  GPIOC->PUPDR = GPIO_PUPDR_PUPDR(1).encode(GPIO_PULLDOWN);
  GPIO_InitTypeDef analog{GPIO_PIN_1, GPIO_MODE_ANALOG, GPIO_NOPULL, GPIO_SPEED_FREQ_LOW, 0};
  HAL_GPIO_Init(GPIOC, &analog);
  EXPECT_EQ(field(GPIOC->PUPDR, GPIO_PUPDR_PUPDR(1)), GPIO_PULLDOWN);
  EXPECT_EQ(field(GPIOC->MODER, GPIO_MODER_MODER(1)), GPIO_MODER_ANALOG);
}

TEST_F(GpioInit, ButtonRoutesExtiLine13ToPortCOnTheFallingEdgeOnly) {
  EXTI->RTSR = 1u << 13;  // left from before: must be cleared
  EXTI->EMR = 1u << 13;
  SYSCFG->EXTICR[3] = 0x0000F0F0u;
  GPIO_InitTypeDef button{GPIO_PIN_13, GPIO_MODE_IT_FALLING, GPIO_NOPULL, 0, 0};
  HAL_GPIO_Init(GPIOC, &button);
  EXPECT_TRUE(is_set(RCC->APB2ENR, RCC_APB2ENR_SYSCFGEN));
  EXPECT_EQ(SYSCFG->EXTICR[3], 0x0000F020u);  // EXTI13 = port C (2); line 15's field kept
  EXPECT_EQ(EXTI->IMR, 1u << 13);
  EXPECT_EQ(EXTI->EMR, 0u);
  EXPECT_EQ(EXTI->RTSR, 0u);
  EXPECT_EQ(EXTI->FTSR, 1u << 13);
  EXPECT_EQ(field(GPIOC->MODER, GPIO_MODER_MODER(13)), GPIO_MODER_INPUT);
  // ISER[1] covers interrupts 32 to 63, so number 40 would be bit 8 here.
  EXPECT_EQ(NVIC->ISER[1], 0u);  // EXTI15_10 (40) is never enabled
}

TEST_F(GpioInit, EventModeOnPortHSetsTheEventMaskAndBothEdges) {
  GPIO_InitTypeDef init{GPIO_PIN_1, GPIO_MODE_EVT_RISING_FALLING, GPIO_NOPULL, 0, 0};
  HAL_GPIO_Init(GPIOH, &init);
  EXPECT_EQ(SYSCFG->EXTICR[0], 0x00000070u);  // EXTI1 = port H (7)
  EXPECT_EQ(EXTI->EMR, 1u << 1);
  EXPECT_EQ(EXTI->IMR, 0u);
  EXPECT_EQ(EXTI->RTSR, 1u << 1);
  EXPECT_EQ(EXTI->FTSR, 1u << 1);
}

TEST(GpioWrite, WriteAndToggleAreSingleBitSetResetWrites) {
  reset_board();
  // The low half of BSRR sets pins and the high half resets them: pin 5 is bit 5 (0x20) to set and
  // bit 21 (0x200000) to reset.
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_5, GPIO_PIN_RESET);
  EXPECT_EQ(GPIOA->BSRR, 0x00200000u);
  HAL_GPIO_WritePin(GPIOA, GPIO_PIN_5, GPIO_PIN_SET);
  EXPECT_EQ(GPIOA->BSRR, 0x00000020u);

  // The registers are plain memory here, so ODR does not follow BSRR and is set by hand before
  // each toggle. Pin 5 is high and gets its reset bit 21; pin 0 is low and gets its set bit 0.
  GPIOA->ODR = 0x0020u;  // PA5 high, PA0 low, others high or low alike untouched
  HAL_GPIO_TogglePin(GPIOA, GPIO_PIN_5 | GPIO_PIN_0);
  EXPECT_EQ(GPIOA->BSRR, 0x00200001u);
  // Now pin 5 is the one low pin. The high levels of the others must not appear as reset bits in
  // the result.
  GPIOA->ODR = 0xFFDFu;
  HAL_GPIO_TogglePin(GPIOA, GPIO_PIN_5);
  EXPECT_EQ(GPIOA->BSRR, 0x00000020u);
}

}  // namespace
