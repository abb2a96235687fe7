#include "scb.h"

#include <span>

#include "hex.h"

namespace sim {
namespace {
constexpr uint32_t kIcsrNmipendset = 1u << 31, kIcsrPendsvset = 1u << 28, kIcsrPendsvclr = 1u << 27,
                   kIcsrPendstset = 1u << 26, kIcsrPendstclr = 1u << 25, kIcsrIsrpending = 1u << 22,
                   kIcsrRettobase = 1u << 11;
constexpr uint32_t kAircrVectkey = 0x05FA, kAircrVectkeystat = 0xFA05, kAircrSysresetreq = 1u << 2;
constexpr uint32_t kCfsrMmarvalid = 1u << 7;
constexpr uint32_t kVtorWritable = 0xFFFFFE00;  // TBLOFF: 512-byte aligned for 101 vectors
constexpr uint32_t kScrWritable = 0x16;         // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
constexpr uint32_t kCcrWritable = 0x31B;        // NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, STKALIGN
constexpr uint32_t kCpacrWritable = 0x00F00000;

// Exceptions whose priority bytes SHPR1-3 hold; 0 marks a reserved byte (reads as zero).
constexpr unsigned kShprException[12] = {4, 5, 6, 0, 0, 0, 0, 11, 12, 0, 14, 15};

// ICSR, AIRCR, SHPR1-3 and SHCSR show the exception controller's state and act on it: the model
// handles them whole, and stores nothing for them. The feature registers hold the values of the
// Cortex-M4 with FPU; the three words after ID_ISAR4 are reserved and read as zero.
constexpr RegisterSpec kRegisters[] = {
    {"CPUID", 0x00, Scb::kCpuidValue, Access::kReadOnly, 0, 0},
    {"ICSR", 0x04, 0, Access::kReadWrite, 0, 0},
    {"VTOR", 0x08, 0, Access::kReadWrite, kVtorWritable, 0},
    {"AIRCR", 0x0C, 0, Access::kReadWrite, 0, 0},
    {"SCR", 0x10, 0, Access::kReadWrite, kScrWritable, 0},
    {"CCR", 0x14, Scb::kCcrStkalign, Access::kReadWrite, kCcrWritable, 0},
    {"SHPR1", 0x18, 0, Access::kReadWrite, 0, 0},
    {"SHPR2", 0x1C, 0, Access::kReadWrite, 0, 0},
    {"SHPR3", 0x20, 0, Access::kReadWrite, 0, 0},
    {"SHCSR", 0x24, 0, Access::kReadWrite, 0, 0},
    {"CFSR", 0x28, 0, Access::kWriteOneToClear, 0xFFFFFFFF, 0},
    {"HFSR", 0x2C, 0, Access::kWriteOneToClear, 0xFFFFFFFF, 0},
    {"DFSR", 0x30, 0, Access::kReadOnly, 0, 0},
    {"MMFAR", 0x34, 0, Access::kReadWrite, 0xFFFFFFFF, 0},
    {"BFAR", 0x38, 0, Access::kReadWrite, 0xFFFFFFFF, 0},
    {"AFSR", 0x3C, 0, Access::kReadOnly, 0, 0},
    {"ID_PFR0", 0x40, 0x00000030, Access::kReadOnly, 0, 0},
    {"ID_PFR1", 0x44, 0x00000200, Access::kReadOnly, 0, 0},
    {"ID_DFR0", 0x48, 0x00100000, Access::kReadOnly, 0, 0},
    {"ID_AFR0", 0x4C, 0x00000000, Access::kReadOnly, 0, 0},
    {"ID_MMFR0", 0x50, 0x00100030, Access::kReadOnly, 0, 0},
    {"ID_MMFR1", 0x54, 0x00000000, Access::kReadOnly, 0, 0},
    {"ID_MMFR2", 0x58, 0x01101021, Access::kReadOnly, 0, 0},
    {"ID_MMFR3", 0x5C, 0x00000000, Access::kReadOnly, 0, 0},
    {"ID_ISAR0", 0x60, 0x01101110, Access::kReadOnly, 0, 0},
    {"ID_ISAR1", 0x64, 0x02111000, Access::kReadOnly, 0, 0},
    {"ID_ISAR2", 0x68, 0x21112231, Access::kReadOnly, 0, 0},
    {"ID_ISAR3", 0x6C, 0x01111110, Access::kReadOnly, 0, 0},
    {"ID_ISAR4", 0x70, 0x01310132, Access::kReadOnly, 0, 0},
    {"ID_RES0", 0x74, 0, Access::kReadOnly, 0, 0},
    {"ID_RES1", 0x78, 0, Access::kReadOnly, 0, 0},
    {"ID_RES2", 0x7C, 0, Access::kReadOnly, 0, 0},
    {"CPACR", 0x88, 0, Access::kReadWrite, kCpacrWritable, 0},
};

}  // namespace

Scb::Scb(Log &log, ExceptionController &exceptions)
    : RegisterBlock(log, "SCB", kBase, 0x90, kRegisters), exceptions_(exceptions) {
  static_assert(std::size(kRegisters) == kCpacr + 1, "one table row per register of the enum");
}

void Scb::on_reset() { fpu_enabled_ = false; }

uint32_t Scb::icsr() const {
  uint32_t word = 0;
  const auto &active = exceptions_.active_stack();
  if (!active.empty()) word |= active.back() & 0x1FF;
  if (active.size() <= 1) word |= kIcsrRettobase;
  if (auto pending = exceptions_.highest_pending()) word |= (*pending & 0x1FF) << 12;
  for (unsigned n = exception::kFirstIrq; n < exception::kCount; ++n)
    if (exceptions_.pending(n)) {
      word |= kIcsrIsrpending;
      break;
    }
  if (exceptions_.pending(exception::kSysTick)) word |= kIcsrPendstset;
  if (exceptions_.pending(exception::kPendSv)) word |= kIcsrPendsvset;
  if (exceptions_.pending(exception::kNmi)) word |= kIcsrNmipendset;
  return word;
}

uint32_t Scb::aircr() const { return (kAircrVectkeystat << 16) | (exceptions_.priority_grouping() << 8); }

uint32_t Scb::shcsr() const {
  uint32_t word = 0;
  auto bit = [&](bool on, unsigned position) {
    if (on) word |= 1u << position;
  };
  bit(exceptions_.active(exception::kMemManage), 0);
  bit(exceptions_.active(exception::kBusFault), 1);
  bit(exceptions_.active(exception::kUsageFault), 3);
  bit(exceptions_.active(exception::kSvcall), 7);
  bit(exceptions_.active(exception::kDebugMonitor), 8);
  bit(exceptions_.active(exception::kPendSv), 10);
  bit(exceptions_.active(exception::kSysTick), 11);
  bit(exceptions_.pending(exception::kUsageFault), 12);
  bit(exceptions_.pending(exception::kMemManage), 13);
  bit(exceptions_.pending(exception::kBusFault), 14);
  bit(exceptions_.pending(exception::kSvcall), 15);
  bit(exceptions_.enabled(exception::kMemManage), 16);
  bit(exceptions_.enabled(exception::kBusFault), 17);
  bit(exceptions_.enabled(exception::kUsageFault), 18);
  return word;
}

uint32_t Scb::shpr(unsigned index) const {
  uint32_t word = 0;
  for (unsigned byte = 0; byte < 4; ++byte)
    if (unsigned number = kShprException[4 * index + byte]; number != 0)
      word |= uint32_t{exceptions_.priority_field(number)} << (8 * byte);
  return word;
}

uint32_t Scb::current(size_t index) const {
  switch (index) {
    case kIcsr: return icsr();
    case kAircr: return aircr();
    case kShpr1:
    case kShpr2:
    case kShpr3: return shpr(static_cast<unsigned>(index - kShpr1));
    case kShcsr: return shcsr();
    default: return value(index);
  }
}

uint32_t Scb::on_read(size_t index) { return current(index); }

void Scb::on_write(size_t index, uint32_t written) {
  // The bytes written over the register as it reads now, as for a register that stores them.
  const uint32_t byte_mask = write_lanes();
  const uint32_t old_word = current(index);
  const uint32_t word = (old_word & ~byte_mask) | (written & byte_mask);
  switch (index) {
    case kIcsr:
      if (word & kIcsrPendstset) exceptions_.set_pending(exception::kSysTick, true);
      if (word & kIcsrPendstclr) exceptions_.set_pending(exception::kSysTick, false);
      if (word & kIcsrPendsvset) exceptions_.set_pending(exception::kPendSv, true);
      if (word & kIcsrPendsvclr) exceptions_.set_pending(exception::kPendSv, false);
      if (word & kIcsrNmipendset) exceptions_.set_pending(exception::kNmi, true);
      break;
    case kVtor:
      if (word & ~kVtorWritable) warn("VTOR " + hex(word, 2) + " is not 512-byte aligned; the low bits are ignored");
      set_value(kVtor, word & kVtorWritable);
      break;
    case kAircr:
      if ((word >> 16) != kAircrVectkey) {
        warn("AIRCR write without VECTKEY 0x05FA is ignored");
        break;
      }
      exceptions_.set_priority_grouping((word >> 8) & 7);
      if ((word & kAircrSysresetreq) && reset_request_) reset_request_();
      break;
    case kScr: set_value(kScr, word & kScrWritable); break;
    case kCcr: set_value(kCcr, word & kCcrWritable); break;
    case kShpr1:
    case kShpr2:
    case kShpr3: {
      unsigned shpr_index = static_cast<unsigned>(index - kShpr1);
      for (unsigned byte = 0; byte < 4; ++byte) {
        if (!((byte_mask >> (8 * byte)) & 0xFF)) continue;
        if (unsigned number = kShprException[4 * shpr_index + byte]; number != 0)
          exceptions_.set_priority_field(number, static_cast<uint8_t>(word >> (8 * byte)));
      }
      break;
    }
    case kShcsr:
      exceptions_.set_enabled(exception::kMemManage, word & kShcsrMemfaultena);
      exceptions_.set_enabled(exception::kBusFault, word & kShcsrBusfaultena);
      exceptions_.set_enabled(exception::kUsageFault, word & kShcsrUsgfaultena);
      break;
    case kCfsr:
    case kHfsr: apply_write(index, word & byte_mask); break;  // write one to clear
    case kMmfar:
    case kBfar: apply_write(index, word); break;
    case kCpacr:
      if (word & ~kCpacrWritable) warn("CPACR grants a coprocessor other than CP10/CP11, which this core lacks");
      set_value(kCpacr, word & kCpacrWritable);
      fpu_enabled_ = (value(kCpacr) & kCpacrFullFpu) == kCpacrFullFpu;
      break;
    default:
      // Read-only: a write that would change it is warned.
      if (word != old_word) apply_write(index, written);
  }
}

void Scb::record_fault(uint32_t cfsr_bits, bool forced, std::optional<uint32_t> bus_address) {
  set_bits(kCfsr, cfsr_bits, true);
  if (forced) set_bits(kHfsr, kHfsrForced, true);
  if (bus_address) {
    set_value(kBfar, *bus_address);
    set_bits(kCfsr, kCfsrBfarvalid, true);
  }
}

std::string Scb::fault_status() const {
  struct Bit {
    uint32_t mask;
    const char *name;
  };
  static constexpr Bit kCfsrBits[] = {
      {1u << 0, "IACCVIOL"},    {1u << 1, "DACCVIOL"},   {1u << 3, "MUNSTKERR"}, {1u << 4, "MSTKERR"},
      {1u << 5, "MLSPERR"},     {1u << 7, "MMARVALID"},  {1u << 8, "IBUSERR"},   {1u << 9, "PRECISERR"},
      {1u << 10, "IMPRECISERR"}, {1u << 11, "UNSTKERR"}, {1u << 12, "STKERR"},   {1u << 13, "LSPERR"},
      {1u << 15, "BFARVALID"},  {1u << 16, "UNDEFINSTR"}, {1u << 17, "INVSTATE"}, {1u << 18, "INVPC"},
      {1u << 19, "NOCP"},       {1u << 24, "UNALIGNED"}, {1u << 25, "DIVBYZERO"}};
  static constexpr Bit kHfsrBits[] = {{1u << 1, "VECTTBL"}, {1u << 30, "FORCED"}, {1u << 31, "DEBUGEVT"}};
  auto named = [](const char *register_name, uint32_t value, std::span<const Bit> bits) {
    std::string text = std::string(register_name) + " " + hex(value);
    std::string names;
    for (const Bit &bit : bits) {
      if (!(value & bit.mask)) continue;
      if (!names.empty()) names.append(" ");
      names.append(bit.name);
    }
    if (!names.empty()) text.append(" (").append(names).append(")");
    return text;
  };
  const uint32_t cfsr = value(kCfsr);
  std::string text = named("CFSR", cfsr, kCfsrBits) + ", " + named("HFSR", value(kHfsr), kHfsrBits);
  if (cfsr & kCfsrMmarvalid) text += ", MMFAR " + hex(value(kMmfar));
  if (cfsr & kCfsrBfarvalid) text += ", BFAR " + hex(value(kBfar));
  return text;
}

std::vector<std::pair<std::string, uint32_t>> Scb::registers() const {
  static constexpr Reg kShown[] = {kCpuid,  kIcsr,  kVtor,  kAircr, kScr,  kCcr,  kShpr1,
                                   kShpr2,  kShpr3, kShcsr, kCfsr,  kHfsr, kBfar, kCpacr};
  std::vector<std::pair<std::string, uint32_t>> dump;
  for (Reg index : kShown) dump.emplace_back(std::string(definition(index).name), current(index));
  return dump;
}

}  // namespace sim
