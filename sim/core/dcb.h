// The Debug Control Block at 0xE000EDF0, inside the System Control Space: DHCSR, DCRSR, DCRDR
// and DEMCR, as software on the core sees them with no debugger attached.
//   DHCSR: a write takes effect only with DBGKEY (0xA05F) in its upper half; C_DEBUGEN can be
//   set only from the debug port, so it stays 0 and the other control bits, though stored, have
//   no effect. S_RESET_ST reads 1 once after each reset; S_RETIRE_ST reads 1 (instructions have
//   always retired since the previous read, the reading one at least).
//   DCRSR/DCRDR: register transfers need Debug state, which a debugger alone can enter; a write
//   to DCRSR is therefore reported and does nothing. DCRDR is a plain data register.
//   DEMCR: TRCENA is the global enable of the DWT and the ITM; the vector-catch bits matter only
//   to halting debug; the DebugMonitor exception is not modelled.
// The DCB lives in the debug power domain: a system reset clears only DEMCR's monitor bits
// (MON_EN, MON_PEND, MON_STEP, MON_REQ); the rest keeps its value until power-on.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "log.h"
#include "core/register_block.h"

namespace sim {

class Dcb final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xE000EDF0;
  static constexpr uint32_t kDemcrTrcena = 1u << 24;
  // DHCSR
  static constexpr uint32_t kDhcsrSRetireSt = 1u << 24;
  static constexpr uint32_t kDhcsrSResetSt = 1u << 25;

  explicit Dcb(Log &log);

  // A system (local) reset; power-on is construction.
  void reset() override;

  // DEMCR TRCENA: the DWT and the ITM are enabled.
  bool trace_enabled() const;
  // Called after every write to DEMCR that changes TRCENA.
  void on_trace_enable_change(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

 protected:
  uint32_t on_read(size_t index) override;
  void on_write(size_t index, uint32_t value) override;

 private:
  bool reset_since_read_ = true;
  std::vector<std::function<void()>> observers_;
};

}  // namespace sim
