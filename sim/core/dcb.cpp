#include "dcb.h"

#include <string>

namespace sim {

namespace {

enum Reg : size_t { kDhcsr, kDcrsr, kDcrdr, kDemcr };

constexpr uint32_t kDbgKey = 0xA05Fu << 16;
// DHCSR control bits software may store: C_HALT, C_STEP, C_MASKINTS, C_SNAPSTALL (not C_DEBUGEN).
constexpr uint32_t kDhcsrSoftwareWritable = 0x0000002E;
constexpr uint32_t kDhcsrCDebugen = 1u << 0;
// DEMCR
constexpr uint32_t kDemcrMonitorBits = 0x000F0000;  // MON_EN, MON_PEND, MON_STEP, MON_REQ
constexpr uint32_t kDemcrWritable = 0x010F07F1;

// DHCSR is declared read-write over its control bits; its key half and its status bits are
// handled by the model. Reserved bits follow the write layout.
constexpr RegisterSpec kRegisters[] = {
    {"DHCSR", 0x0, 0, Access::kReadWrite, kDhcsrSoftwareWritable, 0x0000FFD0},
    {"DCRSR", 0x4, 0, Access::kWriteOnly, 0x0001007F, 0xFFFEFF80},
    {"DCRDR", 0x8, 0, Access::kReadWrite, 0xFFFFFFFF, 0},
    {"DEMCR", 0xC, 0, Access::kReadWrite, kDemcrWritable, ~kDemcrWritable},
};

}  // namespace

Dcb::Dcb(Log &log) : RegisterBlock(log, "DCB", kBase, 0x10, kRegisters) {}

void Dcb::reset() {
  bool tracing = trace_enabled();
  set_bits(kDemcr, kDemcrMonitorBits, false);
  reset_since_read_ = true;
  if (tracing != trace_enabled())
    for (auto &observer : observers_) observer();
}

bool Dcb::trace_enabled() const { return (value(kDemcr) & kDemcrTrcena) != 0; }

uint32_t Dcb::on_read(size_t index) {
  if (index != kDhcsr) return RegisterBlock::on_read(index);
  uint32_t status = value(kDhcsr) | kDhcsrSRetireSt | (reset_since_read_ ? kDhcsrSResetSt : 0);
  reset_since_read_ = false;  // S_RESET_ST and S_RETIRE_ST clear on read
  return status;
}

void Dcb::on_write(size_t index, uint32_t value) {
  switch (index) {
    case kDhcsr:
      if ((value & 0xFFFF0000u) != kDbgKey) {
        warn("DHCSR written without DBGKEY 0xA05F in bits 31:16: ignored");
        return;
      }
      if (value & kDhcsrCDebugen) warn("DHCSR C_DEBUGEN can be set only by a debugger: it stays 0");
      apply_write(kDhcsr, value);
      return;
    case kDcrsr:
      warn("DCRSR written outside Debug state (no debugger halts the core): no register transfer");
      return;
    case kDemcr: {
      bool tracing = trace_enabled();
      uint32_t monitor_before = this->value(kDemcr) & kDemcrMonitorBits;
      apply_write(kDemcr, value);
      if ((this->value(kDemcr) & kDemcrMonitorBits) & ~monitor_before)
        warn("DEMCR monitor bits set: the DebugMonitor exception is not modelled");
      if (tracing != trace_enabled())
        for (auto &observer : observers_) observer();
      return;
    }
    default:
      apply_write(index, value);
  }
}

}  // namespace sim
