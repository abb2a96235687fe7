#include "instruction_timer.h"

namespace sim {

void InstructionTimer::reset(Picoseconds now, uint64_t instructions, uint32_t hclk_hz, uint32_t cycles_per_instruction) {
  base_time_ = now;
  base_instructions_ = instructions;
  hclk_hz_ = hclk_hz == 0 ? 1 : hclk_hz;
  cycles_per_instruction_ = cycles_per_instruction == 0 ? 1 : cycles_per_instruction;
}

bool InstructionTimer::set_rate(uint64_t instructions, uint32_t hclk_hz, uint32_t cycles_per_instruction) {
  if (hclk_hz == 0) hclk_hz = 1;
  if (cycles_per_instruction == 0) cycles_per_instruction = 1;
  if (hclk_hz == hclk_hz_ && cycles_per_instruction == cycles_per_instruction_) return false;
  base_time_ = time_at(instructions);
  base_instructions_ = instructions;
  hclk_hz_ = hclk_hz;
  cycles_per_instruction_ = cycles_per_instruction;
  return true;
}

void InstructionTimer::jump(Picoseconds when, uint64_t instructions) {
  base_time_ = when;
  base_instructions_ = instructions;
}

Picoseconds InstructionTimer::time_at(uint64_t instructions) const {
  uint64_t executed = instructions > base_instructions_ ? instructions - base_instructions_ : 0;
  return base_time_ + cycles_to_ps(executed * cycles_per_instruction_, hclk_hz_);
}

uint64_t InstructionTimer::instructions_to_reach(Picoseconds when) const {
  if (when == UINT64_MAX) return UINT64_MAX;
  if (when <= base_time_) return base_instructions_;
  unsigned __int128 span = when - base_time_;
  // cycles = ceil(span * hz / 1 s); instructions = ceil(cycles / cpi)
  unsigned __int128 cycles = (span * hclk_hz_ + kPsPerSecond - 1) / kPsPerSecond;
  unsigned __int128 instructions = (cycles + cycles_per_instruction_ - 1) / cycles_per_instruction_;
  // cycles_to_ps truncates, so step until the time really is reached.
  uint64_t count = base_instructions_ + static_cast<uint64_t>(instructions);
  while (time_at(count) < when) ++count;
  return count;
}

}  // namespace sim
