// NVIC at 0xE000E100: set/clear enable and pending, active bits and the priority bytes of the
// device interrupts, plus the software trigger STIR at 0xE000EF00 (offset 0xE00 here).
#pragma once

#include "exception_controller.h"
#include "log.h"
#include "peripheral.h"

namespace sim {

class Nvic final : public Peripheral {
 public:
  static constexpr uint32_t kBase = 0xE000E100;

  Nvic(Log &log, ExceptionController &exceptions) : log_(log), exceptions_(exceptions) {}

  std::string_view name() const override { return "NVIC"; }
  uint32_t base() const override { return kBase; }
  uint32_t size() const override { return 0x3F0; }  // STIR (offset 0xE00) is routed here by the SCS
  void reset() override {}  // the state lives in the exception controller, reset with it
  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, uint32_t value, unsigned width) override;
  std::vector<std::pair<std::string, uint32_t>> registers() const override;

 private:
  uint32_t bits_word(uint32_t first_irq, bool (ExceptionController::*state)(unsigned) const) const;
  uint32_t ipr_word(uint32_t first_irq) const;

  Log &log_;
  ExceptionController &exceptions_;
};

}  // namespace sim
