#include "flash_accelerator.h"

namespace sim {

FlashAccelerator::FlashAccelerator(uint32_t flash_bytes)
    : instruction_cache_(flash_bytes / kLineBytes), data_cache_(flash_bytes / kLineBytes) {}

void FlashAccelerator::configure(const FlashTiming &timing) {
  if (timing.instruction_cache_resets != timing_.instruction_cache_resets) instruction_cache_.clear();
  if (timing.data_cache_resets != timing_.data_cache_resets) data_cache_.clear();
  timing_ = timing;
}

void FlashAccelerator::reset() {
  instruction_cache_.clear();
  data_cache_.clear();
  current_line_ = kNoLine;
}

uint32_t FlashAccelerator::fetch_line(uint32_t line) {
  uint32_t previous = current_line_;
  current_line_ = line;
  if (line == previous) return 0;
  if (timing_.prefetch && previous != kNoLine && line == previous + 1) return 0;
  if (timing_.instruction_cache && instruction_cache_.access(line)) return 0;
  return timing_.latency;
}

}  // namespace sim
