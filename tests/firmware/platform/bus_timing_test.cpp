// Divider arithmetic of USART and I2C. Each expected register value is worked out by hand
// from the reference manual's definition (comment on the row), not from the code under test.
#include "stm32f4xx_hal_bus_timing.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

struct BaudCase {
  const char* name;
  uint32_t pclk_hz;
  uint32_t baud;
  uint32_t expected_brr;
};

// BRR = mantissa << 4 | fraction, USARTDIV = pclk / (16 * baud) with the divider truncated
// to hundredths and the fraction rounded to sixteenths.
constexpr BaudCase kOversampling16[] = {
    {"board console 42 MHz, 115200: 22.78 -> 22 + 12/16", 42000000u, 115200u, 0x016Cu},
    {"reset clock 16 MHz, 115200: 8.68 -> 8 + 11/16", 16000000u, 115200u, 0x008Bu},
    {"84 MHz, 115200: 45.57 -> 45 + 9/16", 84000000u, 115200u, 0x02D9u},
    {"42 MHz, 9600: 273.43 -> 273 + 7/16", 42000000u, 9600u, 0x1117u},
    // 2094.97: the fraction rounds up to 16/16 and must carry into the mantissa.
    {"fraction carry 42 MHz, 1253: 2094.97 -> 2095 + 0/16", 42000000u, 1253u, 0x82F0u},
    {"product above 2^32 needs 64 bits: 180 MHz, 9600: 1171.87 -> 1171 + 14/16", 180000000u, 9600u,
     0x493Eu},
};

TEST(UartBaudRateRegister, Oversampling16MatchesHandWorkedDividers) {
  for (const BaudCase& c : kOversampling16) {
    EXPECT_EQ(uart_brr_oversampling16(c.pclk_hz, c.baud), c.expected_brr) << c.name;
  }
}

TEST(UartBaudRateRegister, Oversampling8KeepsBit3ClearAndCarriesIntoMantissa) {
  // USARTDIV = pclk / (8 * baud): 42 MHz, 115200 -> 45.57 -> 45 + 5/8 (0x2D5).
  EXPECT_EQ(uart_brr_oversampling8(42000000u, 115200u), 0x02D5u);
  // 42 MHz, 2506: 2094.97 -> fraction 8/8 carries: 2095 + 0/8.
  EXPECT_EQ(uart_brr_oversampling8(42000000u, 2506u), 0x82F0u);
  EXPECT_EQ(uart_brr_oversampling8(42000000u, 115200u) & 0x8u, 0u);
}

TEST(UartBaudRateRegister, UnreachableRatesGiveAnInvalidRegister) {
  EXPECT_FALSE(uart_brr_is_valid(uart_brr_oversampling16(42000000u, 0u)));        // no rate
  EXPECT_FALSE(uart_brr_is_valid(uart_brr_oversampling16(42000000u, 4000000u)));  // divider < 1
  EXPECT_FALSE(uart_brr_is_valid(uart_brr_oversampling16(84000000u, 1200u)));     // > 4095
  EXPECT_TRUE(uart_brr_is_valid(uart_brr_oversampling16(42000000u, 115200u)));
}

enum class I2cMode { standard, fast_2_1, fast_16_9 };

struct I2cCase {
  const char* name;
  I2cMode mode;
  uint32_t pclk_hz;
  uint32_t scl_hz;
  uint32_t expected_ccr;
  uint32_t expected_trise;
};

// Standard mode: high = low = CCR cycles, CCR = ceil(pclk / (2 * scl)), TRISE = FREQ + 1
// (1000 ns). Fast mode: 3 (2:1) or 25 (16:9) CCR cycles per period, TRISE = FREQ * 0.3 + 1
// (300 ns).
constexpr I2cCase kI2c[] = {
    {"board bus 42 MHz, 100 kHz", I2cMode::standard, 42000000u, 100000u, 210u, 43u},
    {"slowest APB 2 MHz, 100 kHz", I2cMode::standard, 2000000u, 100000u, 10u, 3u},
    {"42 MHz, 400 kHz, 2:1: ceil(35.0)", I2cMode::fast_2_1, 42000000u, 400000u, 35u, 13u},
    {"42 MHz, 400 kHz, 16:9: ceil(4.2)", I2cMode::fast_16_9, 42000000u, 400000u, 5u, 13u},
};

TEST(I2cTiming, ClockControlAndRiseTimeMatchHandWorkedValues) {
  for (const I2cCase& c : kI2c) {
    const uint32_t ccr = c.mode == I2cMode::standard
                             ? i2c_ccr_standard(c.pclk_hz, c.scl_hz)
                             : i2c_ccr_fast(c.pclk_hz, c.scl_hz, c.mode == I2cMode::fast_16_9);
    EXPECT_EQ(ccr, c.expected_ccr) << c.name;
    EXPECT_EQ(i2c_trise(c.pclk_hz, c.scl_hz), c.expected_trise) << c.name;
  }
}

TEST(I2cTiming, StandardModeDividerNeverBelowFour) {
  // 2 MHz at 400 kHz in the standard formula: ceil(2.5) = 3, raised to the minimum 4.
  EXPECT_EQ(i2c_ccr_standard(2000000u, 400000u), 4u);
  EXPECT_EQ(i2c_freq_mhz(42000000u), 42u);
  EXPECT_EQ(i2c_freq_mhz(1999999u), 1u);
}

}  // namespace
