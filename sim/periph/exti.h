// EXTI at 0x40013C00: edge detection on lines 0-15 from the GPIO pads that SYSCFG routes to
// them, the software trigger, and the pending register that raises the NVIC lines.
#pragma once

#include <cstdint>

#include "core/model_context.h"
#include "periph/gpio.h"
#include "core/register_block.h"
#include "periph/syscfg.h"

namespace sim {

class Exti final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40013C00;
  static constexpr unsigned kGpioLines = 16;

  Exti(const ModelContext &context, const Syscfg &syscfg);

  // Watches the pads of `gpio`; a level change on pin n counts for line n when SYSCFG routes
  // line n to this port.
  void connect(Gpio &gpio);

  // NVIC interrupt number that EXTI line `line` shares (EXTI0 6 ... EXTI15_10 40).
  static unsigned irq_of_line(unsigned line);

 protected:
  void on_write(size_t index, uint32_t value) override;
  void on_reset() override { update_irq_lines(); }

 private:
  void pin_changed(GpioPort port, unsigned pin, bool level);
  void set_pending(uint32_t lines);
  void update_irq_lines();

  IrqSink &irq_;
  const Syscfg &syscfg_;
};

}  // namespace sim
