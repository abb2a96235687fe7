#include "cycle_timer.h"

namespace sim {

void CycleTimer::reset(Picoseconds now, uint64_t cycles, uint32_t hclk_hz) {
  base_time_ = now;
  base_cycles_ = cycles;
  hclk_hz_ = hclk_hz == 0 ? 1 : hclk_hz;
}

bool CycleTimer::set_rate(uint64_t cycles, uint32_t hclk_hz) {
  if (hclk_hz == 0) hclk_hz = 1;
  if (hclk_hz == hclk_hz_) return false;
  base_time_ = time_at(cycles);
  base_cycles_ = cycles;
  hclk_hz_ = hclk_hz;
  return true;
}

void CycleTimer::jump(Picoseconds when, uint64_t cycles) {
  base_time_ = when;
  base_cycles_ = cycles;
}

Picoseconds CycleTimer::time_at(uint64_t cycles) const {
  uint64_t executed = cycles > base_cycles_ ? cycles - base_cycles_ : 0;
  return base_time_ + cycles_to_ps(executed, hclk_hz_);
}

uint64_t CycleTimer::cycles_to_reach(Picoseconds when) const {
  if (when == UINT64_MAX) return UINT64_MAX;
  if (when <= base_time_) return base_cycles_;
  unsigned __int128 span = when - base_time_;
  unsigned __int128 cycles = (span * hclk_hz_ + kPsPerSecond - 1) / kPsPerSecond;
  // cycles_to_ps truncates, so step until the time really is reached.
  uint64_t count = base_cycles_ + static_cast<uint64_t>(cycles);
  while (time_at(count) < when) ++count;
  return count;
}

}  // namespace sim
