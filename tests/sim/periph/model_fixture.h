// What the peripheral model tests share: a clock, a quiet log, the RCC as clock tree, an IRQ
// sink that records line levels, and the firmware's own clock set-up driven through registers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string_view>

#include "core/model_context.h"
#include "periph/rcc.h"

namespace sim::test {

class RecordingIrqSink final : public IrqSink {
 public:
  void set_irq_level(unsigned irq, bool level) override { levels_[irq] = level; }
  bool level(unsigned irq) const {
    auto it = levels_.find(irq);
    return it != levels_.end() && it->second;
  }

 private:
  std::map<unsigned, bool> levels_;
};

// RCC register offsets the tests program.
inline constexpr uint32_t kRccCr = 0x00;
inline constexpr uint32_t kRccPllcfgr = 0x04;
inline constexpr uint32_t kRccCfgr = 0x08;
inline constexpr uint32_t kRccAhb1enr = 0x30;
inline constexpr uint32_t kRccApb1enr = 0x40;
inline constexpr uint32_t kRccApb2enr = 0x44;

inline constexpr uint32_t kPllOn = 1u << 24;
inline constexpr uint32_t kPllRdy = 1u << 25;
inline constexpr uint32_t kFirmwarePllcfgr = 0x07015410;  // HSI / 16 x 336 / 4, Q 7

// One board's worth of shared parts; a table test builds a fresh one per case.
struct TestBoard {
  TestBoard() { log.set_echo(false); }
  TestBoard(const TestBoard &) = delete;

  void set_bits(Peripheral &block, uint32_t offset, uint32_t bits) {
    block.write(offset, block.read(offset, 4) | bits, 4);
  }
  void clear_bits(Peripheral &block, uint32_t offset, uint32_t bits) {
    block.write(offset, block.read(offset, 4) & ~bits, 4);
  }
  void enable_clock(Bus bus, unsigned bit) {
    uint32_t offset = bus == Bus::kAhb1 ? kRccAhb1enr : bus == Bus::kApb1 ? kRccApb1enr : kRccApb2enr;
    set_bits(rcc, offset, 1u << bit);
  }

  // The firmware's path to 84 MHz: PLL from HSI, lock, AHB /1, APB1 /2, APB2 /1.
  void run_firmware_clock_setup() {
    rcc.write(kRccCr, (rcc.read(kRccCr, 4) & ~0xF8u) | (16u << 3), 4);
    rcc.write(kRccPllcfgr, kFirmwarePllcfgr, 4);
    set_bits(rcc, kRccCr, kPllOn);
    clock.advance_to(clock.now() + Rcc::kPllLockTime);
    // As the HAL switches: APB dividers to /16 first, then SW, then the final dividers.
    rcc.write(kRccCfgr, (7u << 10) | (7u << 13), 4);
    rcc.write(kRccCfgr, (7u << 10) | (7u << 13) | 2u, 4);
    rcc.write(kRccCfgr, (4u << 10) | 2u, 4);
  }

  bool warned(std::string_view fragment) const {
    for (const auto &line : log.warnings()) {
      if (line.find(fragment) != std::string::npos) return true;
    }
    return false;
  }
  std::string all_warnings() const {
    std::string text;
    for (const auto &line : log.warnings()) text += line + "\n";
    return text;
  }

  Clock clock;
  Log log{clock};
  Rcc rcc{clock, log};
  RecordingIrqSink irq;
  ModelContext context{clock, log, rcc, irq};
};

class ModelTest : public ::testing::Test, public TestBoard {};

}  // namespace sim::test
