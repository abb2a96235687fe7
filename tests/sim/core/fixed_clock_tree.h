// A clock tree with frequencies set by the test, for core models without an RCC.
#pragma once

#include "core/clock_tree.h"

namespace sim::test {

class FixedClockTree final : public ClockTree {
 public:
  explicit FixedClockTree(uint32_t hclk_hz = 16000000) : hclk_(hclk_hz) {}
  void set_hclk(uint32_t hz) { hclk_ = hz; }
  uint32_t sysclk_hz() const override { return hclk_; }
  uint32_t hclk_hz() const override { return hclk_; }
  uint32_t pclk1_hz() const override { return hclk_; }
  uint32_t pclk2_hz() const override { return hclk_; }
  bool clock_enabled(Bus, unsigned) const override { return true; }

 private:
  uint32_t hclk_;
};

}  // namespace sim::test
