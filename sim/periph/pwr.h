// PWR at 0x40007000: the regulator voltage scale (VOS) and the power control/status flags.
// On this chip VOS may only change while the PLL is off and takes effect once it runs; with
// the PLL off the regulator sits at scale 3 whatever VOS says.
#pragma once

#include <cstdint>

#include "core/log.h"
#include "periph/rcc.h"
#include "core/register_block.h"
#include "periph/violation_latch.h"

namespace sim {

class Pwr final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40007000;
  static constexpr unsigned kClockEnableBit = 28;  // RCC APB1ENR PWREN

  Pwr(Log &log, Rcc &rcc);

  // Regulator scale programmed in VOS: 2 or 3 (the reserved codes select 2 and 3 as well).
  unsigned voltage_scale() const;
  // Highest HCLK the regulator allows at that scale.
  uint32_t max_hclk_hz() const;

 protected:
  void on_write(size_t index, uint32_t value) override;
  void on_reset() override { scale_exceeded_.clear(); }

 private:
  void check_scale();

  Rcc &rcc_;
  ViolationLatch scale_exceeded_;
};

}  // namespace sim
