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
  Halt halt{kind, function_name(pc_), description, cpu_.registers()};
  halt.registers.pc = pc_;
  halt_ = halt;
  stop_reason_ = StopReason::kHalt;
  if (running_) cpu_.stop();
}

void Processor::check_for_halt(uint32_t address, uint32_t size) {
  const uint8_t *code = host_code(address, size);
  bool branch_to_self = code != nullptr && ((size == 2 && halfword_at(code) == 0xE7FE) ||
                                            (size == 4 && halfword_at(code) == 0xF7FF && halfword_at(code + 2) == 0xBFFE));
  CoreRegisters now = cpu_.registers();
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
    if (exception_could_ever_preempt(execution_priority())) {
      skip_to_next_deadline();  // idle until the next event: nothing changes before it
      return;
    }
  }
  pc_ = address;
  std::string function = function_name(address);
  HaltKind kind = branch_to_self ? HaltKind::kEndlessLoop : HaltKind::kMaskedLoop;
  if (function == "Error_Handler")
    kind = HaltKind::kErrorHandler;
  else if (function == "Default_Handler")
    kind = HaltKind::kDefaultHandler;
  else if (function == "HardFault_Handler" || function == "NMI_Handler" || function == "MemManage_Handler" ||
           function == "BusFault_Handler" || function == "UsageFault_Handler")
    kind = HaltKind::kFaultHandler;
  else if (branch_to_self && (now.primask & 1u))
    kind = HaltKind::kMaskedLoop;
  std::string description = std::string(halt_kind_name(kind)) + " at " + hex(address);
  if (!function.empty()) description += " in " + function;
  unsigned active = now.xpsr & kXpsrIpsrMask;
  if (active != 0) description += ", handling exception " + std::to_string(active);
  if (!last_fault_.empty() && kind == HaltKind::kFaultHandler) description += ", after: " + last_fault_;
  stop_for_good(kind, description);
}

}  // namespace sim
