// SYSCFG at 0x40013800: memory remap, the EXTI line-to-port routing (EXTICR1-4) and the I/O
// compensation cell.
#pragma once

#include <cstdint>

#include "core/model_context.h"
#include "core/register_block.h"

namespace sim {

class Syscfg final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40013800;
  static constexpr unsigned kClockEnableBit = 14;  // RCC APB2ENR SYSCFGEN

  explicit Syscfg(const ModelContext &context);

  // Port code routed to EXTI line `line` (0..15): 0 = A, 1 = B, 2 = C, ... 7 = H.
  unsigned exti_port(unsigned line) const;

 protected:
  void on_write(size_t index, uint32_t value) override;
};

}  // namespace sim
