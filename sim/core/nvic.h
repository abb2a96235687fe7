// NVIC at 0xE000E100: set/clear enable and pending, active bits and the priority bytes of the
// device interrupts, plus the software trigger STIR at 0xE000EF00 (offset 0xE00 here). The
// state lives in the exception controller; the registers are views of it.
#pragma once

#include "exception_controller.h"
#include "log.h"
#include "register_block.h"

namespace sim {

class Nvic final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xE000E100;

  Nvic(Log &log, ExceptionController &exceptions);

  // The banks this chip uses (three words of each), as the exception controller holds them.
  std::vector<std::pair<std::string, uint32_t>> registers() const override;

 private:
  uint32_t on_read(size_t index) override;
  void on_write(size_t index, uint32_t value) override;

  uint32_t bits_word(uint32_t first_irq, bool (ExceptionController::*state)(unsigned) const) const;
  uint32_t ipr_word(uint32_t first_irq) const;

  ExceptionController &exceptions_;
};

}  // namespace sim
