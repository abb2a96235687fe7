#include "periph/pwr.h"

#include <string>

namespace sim {

namespace {

enum Reg : size_t { kCr, kCsr };

constexpr RegisterSpec kRegisters[] = {
    {"CR", 0x00, 0x00008000, Access::kReadWrite, 0x0000EFF3, 0xFFFF1000},
    {"CSR", 0x04, 0x00000000, Access::kReadWrite, 0x00000300, 0xFFFFBCF0},
};

constexpr unsigned kCrVosShift = 14;
constexpr uint32_t kCrVos = 0x3u << kCrVosShift;
constexpr uint32_t kCrCwuf = 1u << 2;   // clears CSR WUF
constexpr uint32_t kCrCsbf = 1u << 3;   // clears CSR SBF
constexpr uint32_t kCsrWuf = 1u << 0;
constexpr uint32_t kCsrSbf = 1u << 1;

}  // namespace

Pwr::Pwr(Log &log, Rcc &rcc)
    : RegisterBlock(log, "PWR", kBase, 0x400, kRegisters, ClockGate{rcc, Bus::kApb1, kClockEnableBit}), rcc_(rcc) {
  rcc_.add_clock_observer([this] { check_scale(); });
}

unsigned Pwr::voltage_scale() const {
  // 01 is scale 3 and 10 scale 2; the reserved 00 and 11 select 3 and 2 as well.
  uint32_t vos = (value(kCr) & kCrVos) >> kCrVosShift;
  return (vos == 0 || vos == 1) ? 3 : 2;
}

uint32_t Pwr::max_hclk_hz() const { return voltage_scale() == 3 ? 60000000 : 84000000; }

void Pwr::on_write(size_t index, uint32_t value) {
  if (index != kCr) {
    apply_write(index, value);
    return;
  }
  if (rcc_.pll_on() && (value & kCrVos) != (this->value(kCr) & kCrVos)) {
    warn("VOS changed while the PLL is on: the change is ignored");
    value = (value & ~kCrVos) | (this->value(kCr) & kCrVos);
  }
  apply_write(kCr, value);
  if (value & kCrCwuf) set_bits(kCsr, kCsrWuf, false);
  if (value & kCrCsbf) set_bits(kCsr, kCsrSbf, false);
  check_scale();
}

void Pwr::check_scale() {
  // The regulator applies VOS only while the PLL runs; without it HCLK is at most 16 MHz.
  bool broken = rcc_.pll_on() && rcc_.hclk_hz() > max_hclk_hz();
  if (scale_exceeded_.newly_broken(broken)) {
    warn("HCLK " + std::to_string(rcc_.hclk_hz()) + " Hz exceeds the " + std::to_string(max_hclk_hz()) +
         " Hz that regulator scale " + std::to_string(voltage_scale()) + " allows");
  }
}

}  // namespace sim
