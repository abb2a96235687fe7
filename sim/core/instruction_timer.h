// The CPU's timing model: every instruction takes `cycles_per_instruction` HCLK cycles, so
// virtual time is a linear function of the executed instruction count between two changes of
// HCLK (or of the cycle count). Each change re-bases the line at the instruction count where
// it happens; an idle skip moves time without instructions.
#pragma once

#include <cstdint>

#include "clock.h"

namespace sim {

class InstructionTimer {
 public:
  void reset(Picoseconds now, uint64_t instructions, uint32_t hclk_hz, uint32_t cycles_per_instruction);
  // Returns true when the rate actually changed.
  bool set_rate(uint64_t instructions, uint32_t hclk_hz, uint32_t cycles_per_instruction);
  // Time passed without instructions (idle skip): from `instructions` on, the line starts at `when`.
  void jump(Picoseconds when, uint64_t instructions);

  Picoseconds time_at(uint64_t instructions) const;
  // The smallest instruction count whose time is at or after `when` (UINT64_MAX stays UINT64_MAX).
  uint64_t instructions_to_reach(Picoseconds when) const;
  uint32_t hclk_hz() const { return hclk_hz_; }
  uint32_t cycles_per_instruction() const { return cycles_per_instruction_; }

 private:
  Picoseconds base_time_ = 0;
  uint64_t base_instructions_ = 0;
  uint32_t hclk_hz_ = 16000000;
  uint32_t cycles_per_instruction_ = 1;
};

}  // namespace sim
