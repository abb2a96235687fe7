// Processor: recognising that the firmware has stopped for good, and saying where.
#include <algorithm>
#include <cstring>

#include "armv7m.h"
#include "hex.h"
#include "processor.h"

namespace sim {

using namespace armv7m;

const char *halt_kind_name(HaltKind kind) {
  switch (kind) {
    case HaltKind::kErrorHandler: return "Error_Handler";
    case HaltKind::kDefaultHandler: return "Default_Handler";
    case HaltKind::kFaultHandler: return "fault handler loop";
    case HaltKind::kMaskedLoop: return "endless loop with interrupts masked";
    case HaltKind::kEndlessLoop: return "endless loop";
    case HaltKind::kLockup: return "lockup";
    case HaltKind::kSleepForever: return "sleep with no wake-up source";
  }
  return "?";
}

std::string Processor::function_name(uint32_t address) const {
  if (image_ == nullptr) return "";
  const Symbol *symbol = image_->function_at(address);
  return symbol == nullptr ? "" : symbol->base_name;
}

void Processor::stop_for_good(HaltKind kind, const std::string &description) {
  Halt halt{kind, function_name(pc_), description, cpu_.registers(), ""};
  halt.registers.pc = pc_;
  if (kind == HaltKind::kFaultHandler || kind == HaltKind::kLockup) halt.fault = fault_report();
  halt_ = halt;
  stop_reason_ = StopReason::kHalt;
  if (running_) cpu_.stop();
}

void Processor::check_for_halt(uint32_t address, uint32_t size) {
  const uint8_t *code = host_code(address, size);
  bool branch_to_self = code != nullptr && ((size == 2 && halfword_at(code) == 0xE7FE) ||
                                            (size == 4 && halfword_at(code) == 0xF7FF && halfword_at(code + 2) == 0xBFFE));
  CoreRegisters now = cpu_.registers();
  bool could_be_interrupted = exception_could_ever_preempt(execution_priority());
  if (!branch_to_self) {
    // A loop that reads only memory nothing else writes, with unchanged registers from one pass
    // to the next, repeats itself until an exception changes something.
    if (!loop_snapshot_) {
      loop_snapshot_ = now;
      repeats_ = kLoopRepeats - 1;  // compare with the next pass
      return;
    }
    bool unchanged = *loop_snapshot_ == now;
    loop_snapshot_.reset();
    repeats_ = 0;
    if (!unchanged) return;
    if (could_be_interrupted) {
      skip_to_next_deadline();  // idle until the next event: nothing changes before it
      return;
    }
  }
  std::string function = function_name(address);
  unsigned active = now.xpsr & kXpsrIpsrMask;
  bool in_fault_handler = active >= exception::kNmi && active <= exception::kUsageFault;
  // `while (1) {}` waiting for interrupts is idle, as with WFI, but the core keeps running; the
  // loops that by convention stop a program (Error_Handler, Default_Handler, a fault handler)
  // end it even while interrupts would still come.
  bool stops_by_convention = function == "Error_Handler" || function == "Default_Handler" || in_fault_handler;
  if (branch_to_self && could_be_interrupted && !stops_by_convention && clock_.next_deadline() != UINT64_MAX) {
    skip_to_next_deadline();
    return;
  }
  pc_ = address;
  HaltKind kind = branch_to_self ? HaltKind::kEndlessLoop : HaltKind::kMaskedLoop;
  if (function == "Error_Handler")
    kind = HaltKind::kErrorHandler;
  else if (in_fault_handler)
    kind = HaltKind::kFaultHandler;  // whatever its name: the active exception says it
  else if (function == "Default_Handler")
    kind = HaltKind::kDefaultHandler;
  else if (branch_to_self && (now.primask & 1u))
    kind = HaltKind::kMaskedLoop;
  std::string description = std::string(halt_kind_name(kind)) + " at " + hex(address);
  if (!function.empty()) description += " in " + function;
  if (active != 0) description += ", handling exception " + std::to_string(active);
  if (!last_fault_.empty() && kind == HaltKind::kFaultHandler) description += ", after: " + last_fault_;
  stop_for_good(kind, description);
}

std::string Processor::fault_report() const {
  std::string report = scb_.fault_status();
  if (fault_frame_) {
    std::string where = function_name(fault_frame_->pc);
    report += "\nfaulting frame (stacked on entry to exception " + std::to_string(fault_frame_->exception) +
              "): PC " + hex(fault_frame_->pc) + (where.empty() ? "" : " in " + where) + ", LR " +
              hex(fault_frame_->lr) + ", xPSR " + hex(fault_frame_->xpsr);
  }
  return report;
}

}  // namespace sim
