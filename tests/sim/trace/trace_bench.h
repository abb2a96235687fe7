// A bench for wire traces: the I2C bench's bus with the accelerometer on it, USART2 and GPIO
// port A next to it on the same clock, and the firmware's transactions as register sequences:
// one-byte register reads and writes at 0xD4/0xD5, console text at 115200 baud, LED toggles.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "devices/accelerometer.h"
#include "i2c_bench.h"
#include "periph/gpio.h"
#include "periph/usart.h"
#include "scripted_source.h"

namespace sim::test {

// PCLK1 at the firmware's 42 MHz, every peripheral clocked.
class EverythingClocked final : public ClockTree {
 public:
  uint32_t sysclk_hz() const override { return 84000000; }
  uint32_t hclk_hz() const override { return 84000000; }
  uint32_t pclk1_hz() const override { return 42000000; }
  uint32_t pclk2_hz() const override { return 84000000; }
  bool clock_enabled(Bus, unsigned) const override { return true; }
};

inline constexpr unsigned kLedPin = 5;
inline constexpr uint8_t kWriteAddress = 0xD4;
inline constexpr uint8_t kReadAddress = 0xD5;

struct TraceBench : I2cBench {
  EverythingClocked all_clocks;
  ModelContext chip{clock, log, all_clocks, irq};
  Usart usart{chip};
  Gpio port_a{chip, GpioPort::kA};
  ScriptedSource vibration{Acceleration{0.0, 0.0, 1.0}};  // at rest, Z up: 16384 counts on Z
  Accelerometer sensor{clock, log, vibration};

  static constexpr uint32_t kUsartDr = 0x04, kUsartSr = 0x00, kUsartBrr = 0x08, kUsartCr1 = 0x0C;
  static constexpr uint32_t kTxe = 1u << 7, kTc = 1u << 6;
  static constexpr uint32_t kGpioModer = 0x00, kGpioOdr = 0x14;

  TraceBench() {
    i2c.attach(sensor);
    configure_100khz();
    usart.write(kUsartBrr, 0x016C, 4);                   // 115200 baud from 42 MHz
    usart.write(kUsartCr1, (1u << 13) | (1u << 3), 4);   // UE, TE: 8N1
    port_a.write(kGpioModer, 1u << (2 * kLedPin), 4);     // PA5 output
  }

  uint8_t read_register(uint8_t reg) {
    uint8_t value = 0;
    EXPECT_EQ(mem_read_byte(kReadAddress, reg, value), Outcome::kOk) << "register " << int(reg);
    return value;
  }
  void write_register(uint8_t reg, uint8_t value) {
    EXPECT_EQ(mem_write_byte(kWriteAddress, reg, value), Outcome::kOk) << "register " << int(reg);
  }

  // What the console binding does: each byte into DR once TXE is set, then wait for TC.
  void send_text(std::string_view text) {
    for (char c : text) {
      ASSERT_TRUE(wait_until([&] { return (usart.read(kUsartSr, 4) & kTxe) != 0; }));
      usart.write(kUsartDr, static_cast<uint8_t>(c), 4);
    }
    ASSERT_TRUE(wait_until([&] { return (usart.read(kUsartSr, 4) & kTc) != 0; }));
  }

  void toggle_led() { port_a.write(kGpioOdr, port_a.read(kGpioOdr, 4) ^ (1u << kLedPin), 4); }
};

}  // namespace sim::test
