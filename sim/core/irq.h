// Where device models raise their interrupt lines (NVIC numbering: EXTI15_10 is 40).
#pragma once

namespace sim {

class IrqSink {
 public:
  virtual ~IrqSink() = default;
  // Level of device interrupt `irq`; a rising level sets the NVIC pending bit.
  virtual void set_irq_level(unsigned irq, bool level) = 0;
};

}  // namespace sim
