// A memory-mapped peripheral model: a register block at `base()` of `size()` bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  virtual std::string_view name() const = 0;  // as in the reference manual: "USART2", "RCC"
  virtual uint32_t base() const = 0;
  virtual uint32_t size() const = 0;

  // Reset values, as after a system reset.
  virtual void reset() = 0;

  // `offset` from base(); `width` is 1, 2 or 4 bytes. Unknown offsets are logged, never stored.
  virtual uint32_t read(uint32_t offset, unsigned width) = 0;
  virtual void write(uint32_t offset, uint32_t value, unsigned width) = 0;

  // The registers by their manual names ("BRR", "CR1"), for dumps; reading them has no side effect.
  virtual std::vector<std::pair<std::string, uint32_t>> registers() const = 0;
};

}  // namespace sim
