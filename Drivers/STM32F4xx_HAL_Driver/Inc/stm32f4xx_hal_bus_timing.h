// Divider arithmetic of the bus peripherals, in integers exactly as the hardware is
// programmed. constexpr, so settings made of constants are checked at compile time, and free
// of device headers, so the host can test it.
#ifndef STM32F4XX_HAL_BUS_TIMING_H
#define STM32F4XX_HAL_BUS_TIMING_H

#include <cstdint>

// USART baud-rate register for oversampling by `samples` (16 or 8). The divider
// pclk / (samples * baud) is taken in hundredths, truncated, with a 64-bit product; the
// fraction is rounded to 1/samples. A fraction that rounds up to a whole one carries into the
// mantissa through the masked sum; with 8 samples it moves up one bit, so bit 3 stays clear.
// The result is 0 when the baud rate is 0.
constexpr uint32_t uart_brr(uint32_t pclk_hz, uint32_t baud, uint32_t samples) {
  if (baud == 0u) return 0u;
  const uint64_t quarter_samples = samples / 4u;
  const uint32_t hundredths = static_cast<uint32_t>((static_cast<uint64_t>(pclk_hz) * 25u) /
                                                    (quarter_samples * baud));
  const uint32_t mantissa = hundredths / 100u;
  const uint32_t fraction = (((hundredths - mantissa * 100u) * samples) + 50u) / 100u;
  const uint32_t fraction_bits = samples - 1u;
  return (mantissa << 4u) + ((fraction & ~fraction_bits) << (16u / samples - 1u)) +
         (fraction & fraction_bits);
}

constexpr uint32_t uart_brr_oversampling16(uint32_t pclk_hz, uint32_t baud) {
  return uart_brr(pclk_hz, baud, 16u);
}

constexpr uint32_t uart_brr_oversampling8(uint32_t pclk_hz, uint32_t baud) {
  return uart_brr(pclk_hz, baud, 8u);
}

// A baud-rate register is usable when its mantissa is 1..4095.
constexpr bool uart_brr_is_valid(uint32_t brr) { return brr >= 0x10u && brr <= 0xFFFFu; }

// I2C: CR2 FREQ is the APB clock in whole MHz.
constexpr uint32_t i2c_freq_mhz(uint32_t pclk_hz) { return pclk_hz / 1000000u; }

inline constexpr uint32_t I2C_STANDARD_MODE_MAX_HZ = 100000u;
inline constexpr uint32_t I2C_FAST_MODE_MAX_HZ = 400000u;

// TRISE: the maximum SCL rise time (1000 ns standard, 300 ns fast) in APB cycles, plus 1.
constexpr uint32_t i2c_trise(uint32_t pclk_hz, uint32_t scl_hz) {
  const uint32_t freq = i2c_freq_mhz(pclk_hz);
  return scl_hz <= I2C_STANDARD_MODE_MAX_HZ ? freq + 1u : (freq * 300u) / 1000u + 1u;
}

// CCR in standard mode: SCL high and low each last CCR APB cycles, rounded up; at least 4.
constexpr uint32_t i2c_ccr_standard(uint32_t pclk_hz, uint32_t scl_hz) {
  const uint32_t ccr = (pclk_hz - 1u) / (2u * scl_hz) + 1u;
  return ccr < 4u ? 4u : ccr;
}

// CCR in fast mode: low:high is 2:1 (3 CCR cycles per period) or, with DUTY, 16:9 (25),
// rounded up.
constexpr uint32_t i2c_ccr_fast(uint32_t pclk_hz, uint32_t scl_hz, bool duty_16_9) {
  const uint32_t cycles_per_period = duty_16_9 ? 25u : 3u;
  return (pclk_hz - 1u) / (cycles_per_period * scl_hz) + 1u;
}

// The CCR field has 12 bits.
inline constexpr uint32_t I2C_CCR_MAX = 0xFFFu;

#endif
