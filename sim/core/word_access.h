// Byte, halfword and word accesses onto 32-bit registers, for the core's register blocks.
#pragma once

#include <cstdint>

namespace sim {

inline uint32_t width_mask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u); }

// The `width` bytes at byte `offset` (0..3) of `word`.
inline uint32_t extract_part(uint32_t word, uint32_t offset, unsigned width) {
  return (word >> (8 * (offset & 3))) & width_mask(width);
}

// `word` with the `width` bytes at byte `offset` replaced by `value`.
inline uint32_t merge_part(uint32_t word, uint32_t offset, unsigned width, uint32_t value) {
  unsigned shift = 8 * (offset & 3);
  uint32_t mask = width_mask(width) << shift;
  return (word & ~mask) | ((value << shift) & mask);
}

}  // namespace sim
