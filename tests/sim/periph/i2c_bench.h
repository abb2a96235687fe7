// A bench for the I2C1 model: a clock tree at the firmware's 42 MHz PCLK1, an interrupt line
// recorder, and the register sequences of a polled one-byte register read and write as the
// firmware's platform layer issues them (manual event names in the comments).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/clock_tree.h"
#include "core/irq.h"
#include "core/log.h"
#include "core/model_context.h"
#include "periph/i2c.h"

namespace sim::test {

class FixedClockTree final : public ClockTree {
 public:
  uint32_t pclk1 = 42000000;
  bool i2c1_clocked = true;

  uint32_t sysclk_hz() const override { return 84000000; }
  uint32_t hclk_hz() const override { return 84000000; }
  uint32_t pclk1_hz() const override { return pclk1; }
  uint32_t pclk2_hz() const override { return 84000000; }
  bool clock_enabled(Bus bus, unsigned bit) const override {
    return bus == Bus::kApb1 && bit == I2c::kClockEnableBit && i2c1_clocked;
  }
};

class IrqRecorder final : public IrqSink {
 public:
  std::map<unsigned, bool> level;
  void set_irq_level(unsigned irq, bool on) override { level[irq] = on; }
};

// Register offsets and bits, as the firmware sees them.
namespace reg {
inline constexpr uint32_t kCr1 = 0x00, kCr2 = 0x04, kOar1 = 0x08, kOar2 = 0x0C, kDr = 0x10, kSr1 = 0x14,
                          kSr2 = 0x18, kCcr = 0x1C, kTrise = 0x20, kFltr = 0x24;
}
namespace bit {
inline constexpr uint32_t kPe = 1u << 0, kStart = 1u << 8, kStop = 1u << 9, kAck = 1u << 10, kPos = 1u << 11,
                          kSwrst = 1u << 15;
inline constexpr uint32_t kSb = 1u << 0, kAddr = 1u << 1, kBtf = 1u << 2, kRxne = 1u << 6, kTxe = 1u << 7,
                          kArlo = 1u << 9, kAf = 1u << 10;
inline constexpr uint32_t kMsl = 1u << 0, kBusy = 1u << 1, kTra = 1u << 2;
inline constexpr uint32_t kItevten = 1u << 9, kIterren = 1u << 8;
}  // namespace bit

enum class Outcome { kOk, kAcknowledgeFailure, kBusy, kTimeout };

class I2cBench {
 public:
  Clock clock;
  Log log{clock};
  FixedClockTree clocks;
  IrqRecorder irq;
  ModelContext context{clock, log, clocks, irq};
  I2c i2c{context};
  std::vector<I2cBusEvent> wire;

  I2cBench() {
    log.set_echo(false);
    i2c.on_bus_event([this](const I2cBusEvent &event) { wire.push_back(event); });
  }

  uint32_t read(uint32_t offset) { return i2c.read(offset, 4); }
  void write(uint32_t offset, uint32_t value) { i2c.write(offset, value, 4); }
  void set(uint32_t offset, uint32_t bits) { write(offset, read(offset) | bits); }
  void clear(uint32_t offset, uint32_t bits) { write(offset, read(offset) & ~bits); }

  // What the firmware's I2C set-up programs for 100 kHz from PCLK1 = 42 MHz.
  void configure_100khz() {
    clear(reg::kCr1, bit::kPe);
    write(reg::kCr2, 42);
    write(reg::kTrise, 43);
    write(reg::kCcr, 210);
    write(reg::kOar1, 0x4000);
    set(reg::kCr1, bit::kPe);
  }

  // A register as a dump shows it: no read side effects.
  uint32_t dumped(const std::string &name) const {
    for (const auto &[register_name, value] : i2c.registers()) {
      if (register_name == name) return value;
    }
    ADD_FAILURE() << "no register " << name;
    return 0;
  }

  bool warned(const std::string &fragment) const {
    for (const std::string &line : log.warnings()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  // Polls `ready` like the firmware's flag wait: a requested skip jumps to the next deadline,
  // otherwise a poll costs 1 us of CPU time. False when `limit` passes first.
  bool wait_until(const std::function<bool()> &ready, Picoseconds limit = 25 * kPsPerMs) {
    Picoseconds give_up = clock.now() + limit;
    while (!ready()) {
      if (clock.now() > give_up) return false;
      Picoseconds next = clock.now() + kPsPerUs;
      if (clock.take_skip_request() && clock.next_deadline() < next) next = clock.next_deadline();
      clock.advance_to(next);
    }
    return true;
  }
  bool wait_sr1(uint32_t flag) {
    return wait_until([&] { return (read(reg::kSr1) & flag) != 0 || (read(reg::kSr1) & bit::kAf) != 0; }) &&
           !(read(reg::kSr1) & bit::kAf & ~flag);
  }
  void clear_addr() {
    (void)read(reg::kSr1);
    (void)read(reg::kSr2);
  }
  Outcome acknowledge_failure() {
    set(reg::kCr1, bit::kStop);
    write(reg::kSr1, ~bit::kAf);
    return Outcome::kAcknowledgeFailure;
  }
  bool bus_free() {
    return wait_until([&] { return !(read(reg::kSr2) & bit::kBusy); });
  }

  // START, device address for writing (EV5, EV6), the register byte (EV8).
  Outcome send_register_address(uint8_t device, uint8_t register_address) {
    set(reg::kCr1, bit::kStart);
    if (!wait_sr1(bit::kSb)) return Outcome::kTimeout;
    write(reg::kDr, device & 0xFEu);
    if (!wait_sr1(bit::kAddr)) return read(reg::kSr1) & bit::kAf ? acknowledge_failure() : Outcome::kTimeout;
    clear_addr();
    if (!wait_sr1(bit::kTxe)) return read(reg::kSr1) & bit::kAf ? acknowledge_failure() : Outcome::kTimeout;
    write(reg::kDr, register_address);
    return Outcome::kOk;
  }

  // One-byte register write: ... register byte, data byte (EV8), BTF (EV8_2), STOP.
  Outcome mem_write_byte(uint8_t device, uint8_t register_address, uint8_t data) {
    if (!bus_free()) return Outcome::kBusy;
    clear(reg::kCr1, bit::kPos);
    if (Outcome o = send_register_address(device, register_address); o != Outcome::kOk) return o;
    if (!wait_sr1(bit::kTxe)) return read(reg::kSr1) & bit::kAf ? acknowledge_failure() : Outcome::kTimeout;
    write(reg::kDr, data);
    if (!wait_sr1(bit::kBtf)) return read(reg::kSr1) & bit::kAf ? acknowledge_failure() : Outcome::kTimeout;
    set(reg::kCr1, bit::kStop);
    return Outcome::kOk;
  }

  // One-byte register read: ACK on, ... register byte, TxE, repeated START, device address for
  // reading, then for the single byte: ACK off before ADDR is cleared, STOP, RXNE, DR.
  Outcome mem_read_byte(uint8_t device, uint8_t register_address, uint8_t &data) {
    if (!bus_free()) return Outcome::kBusy;
    clear(reg::kCr1, bit::kPos);
    set(reg::kCr1, bit::kAck);
    if (Outcome o = send_register_address(device, register_address); o != Outcome::kOk) return o;
    if (!wait_sr1(bit::kTxe)) return read(reg::kSr1) & bit::kAf ? acknowledge_failure() : Outcome::kTimeout;
    set(reg::kCr1, bit::kStart);
    if (!wait_sr1(bit::kSb)) return Outcome::kTimeout;
    write(reg::kDr, device | 1u);
    if (!wait_sr1(bit::kAddr)) return read(reg::kSr1) & bit::kAf ? acknowledge_failure() : Outcome::kTimeout;
    clear(reg::kCr1, bit::kAck);
    clear_addr();
    set(reg::kCr1, bit::kStop);
    if (!wait_sr1(bit::kRxne)) return Outcome::kTimeout;
    data = static_cast<uint8_t>(read(reg::kDr));
    return Outcome::kOk;
  }
};

}  // namespace sim::test
