// The Data Watchpoint and Trace unit at 0xE0001000, as the Cortex-M4 has it: CTRL (NUMCOMP 4, all
// of trace packets, external match, the cycle counter and the profiling counters present), the
// cycle counter, the profiling counters, PCSR, four comparators and the CoreSight ID registers.
//   CYCCNT counts the core's clock cycles while CTRL CYCCNTENA and DEMCR TRCENA are both set,
//   wrapping at 32 bits; a write sets it. It does not count while either enable is clear.
//   The profiling counters, PC sampling and the comparators are stored as written but do
//   nothing: enabling them is reported.
//   With TRCENA clear the registers read UNKNOWN on the chip and writes may be ignored: the
//   model keeps both working and reports the access.
//   The Cortex-M4's DWT has no software lock: LAR (0xFB0) ignores writes and LSR (0xFB4) reads 0,
//   its SLI bit saying there is no lock to open.
// The DWT lives in the debug power domain: a system reset leaves it as it was; power-on is
// construction.
#pragma once

#include <cstdint>
#include <functional>

#include "dcb.h"
#include "log.h"
#include "core/register_block.h"

namespace sim {

class Dwt final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xE0001000;
  static constexpr uint32_t kCtrlReset = 0x40000000;  // NUMCOMP = 4
  static constexpr uint32_t kCtrlCyccntena = 1u << 0;

  // `core_cycles` gives the core's clock cycles since power-on (a count that only grows).
  Dwt(Log &log, Dcb &dcb, std::function<uint64_t()> core_cycles);

  void reset() override {}  // the debug domain keeps its state across a system reset

  uint32_t cyccnt() const;
  std::vector<std::pair<std::string, uint32_t>> registers() const override;

 protected:
  uint32_t on_read(size_t index) override;
  void on_write(size_t index, uint32_t value) override;

 private:
  bool counting() const;
  // Freezes CYCCNT at its present value and starts counting anew from this cycle if enabled.
  void restart_count();
  void check_trace_enabled(size_t index, const char *what) const;

  const Dcb &dcb_;
  std::function<uint64_t()> core_cycles_;
  uint32_t cyccnt_at_start_ = 0;  // CYCCNT when counting last (re)started or stopped
  uint64_t start_cycles_ = 0;     // the core's cycle count at that moment
  bool counting_ = false;
};

}  // namespace sim
