// Virtual time from the core's cycle count: between two changes of HCLK time is a linear
// function of the cycles executed. Each change re-bases the line at the cycle count where it
// happens; an idle skip moves time without cycles.
#pragma once

#include <cstdint>

#include "clock.h"

namespace sim {

class CycleTimer {
 public:
  void reset(Picoseconds now, uint64_t cycles, uint32_t hclk_hz);
  // Returns true when the rate actually changed.
  bool set_rate(uint64_t cycles, uint32_t hclk_hz);
  // Time passed without cycles (sleep): from `cycles` on, the line starts at `when`.
  void jump(Picoseconds when, uint64_t cycles);

  Picoseconds time_at(uint64_t cycles) const;
  // The smallest cycle count whose time is at or after `when` (UINT64_MAX stays UINT64_MAX).
  uint64_t cycles_to_reach(Picoseconds when) const;
  uint32_t hclk_hz() const { return hclk_hz_; }

 private:
  Picoseconds base_time_ = 0;
  uint64_t base_cycles_ = 0;
  uint32_t hclk_hz_ = 16000000;
};

}  // namespace sim
