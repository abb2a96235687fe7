// The System Control Space, 0xE000E000-0xE000EFFF, as the bus sees it: one 4 KB block that
// routes each access to SysTick, the NVIC, the SCB or the debug control block, and holds the
// few remaining registers itself (ICTR, ACTLR, the FPU context registers FPCCR/FPCAR/FPDSCR, MVFR0/1, STIR).
#pragma once

#include <cstdint>

#include "dcb.h"
#include "log.h"
#include "nvic.h"
#include "peripheral.h"
#include "scb.h"
#include "systick.h"

namespace sim {

class SystemControlSpace final : public Peripheral {
 public:
  static constexpr uint32_t kBase = 0xE000E000;
  static constexpr uint32_t kFpccrReset = 0xC0000000;  // ASPEN and LSPEN

  SystemControlSpace(Log &log, SysTick &systick, Nvic &nvic, Scb &scb, Dcb &dcb)
      : log_(log), systick_(systick), nvic_(nvic), scb_(scb), dcb_(dcb) {}

  std::string_view name() const override { return "SCS"; }
  uint32_t base() const override { return kBase; }
  uint32_t size() const override { return 0x1000; }
  void reset() override;  // SysTick, NVIC state, SCB and DCB are reset by their owners
  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, uint32_t value, unsigned width) override;
  std::vector<std::pair<std::string, uint32_t>> registers() const override;

 private:
  Peripheral *route(uint32_t offset, uint32_t &inner_offset);

  Log &log_;
  SysTick &systick_;
  Nvic &nvic_;
  Scb &scb_;
  Dcb &dcb_;
  uint32_t actlr_ = 0;
  uint32_t fpccr_ = kFpccrReset;
  uint32_t fpcar_ = 0;
  uint32_t fpdscr_ = 0;
};

}  // namespace sim
