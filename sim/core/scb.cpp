#include "scb.h"

#include <span>

#include "hex.h"
#include "word_access.h"

namespace sim {
namespace {
constexpr uint32_t kCpuidOffset = 0x00, kIcsr = 0x04, kVtor = 0x08, kAircr = 0x0C, kScr = 0x10, kCcr = 0x14,
                   kShpr1 = 0x18, kShpr3 = 0x20, kShcsr = 0x24, kCfsr = 0x28, kHfsr = 0x2C, kDfsr = 0x30,
                   kMmfar = 0x34, kBfar = 0x38, kAfsr = 0x3C, kIdFirst = 0x40, kIdLast = 0x7C, kCpacr = 0x88;

constexpr uint32_t kIcsrNmipendset = 1u << 31, kIcsrPendsvset = 1u << 28, kIcsrPendsvclr = 1u << 27,
                   kIcsrPendstset = 1u << 26, kIcsrPendstclr = 1u << 25, kIcsrIsrpending = 1u << 22,
                   kIcsrRettobase = 1u << 11;
constexpr uint32_t kAircrVectkey = 0x05FA, kAircrVectkeystat = 0xFA05, kAircrSysresetreq = 1u << 2;
constexpr uint32_t kVtorWritable = 0xFFFFFE00;  // TBLOFF: 512-byte aligned for 101 vectors
constexpr uint32_t kScrWritable = 0x16;         // SLEEPONEXIT, SLEEPDEEP, SEVONPEND
constexpr uint32_t kCcrWritable = 0x31B;        // NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, STKALIGN
constexpr uint32_t kCpacrWritable = 0x00F00000;

// Exceptions whose priority bytes SHPR1-3 hold; 0 marks a reserved byte (reads as zero).
constexpr unsigned kShprException[12] = {4, 5, 6, 0, 0, 0, 0, 11, 12, 0, 14, 15};

// ID_PFR0 .. ID_ISAR4 of the Cortex-M4 with FPU, from the architecture's feature registers.
constexpr uint32_t kIdRegisters[16] = {0x00000030, 0x00000200, 0x00100000, 0x00000000, 0x00100030, 0x00000000,
                                       0x01101021, 0x00000000, 0x01101110, 0x02111000, 0x21112231, 0x01111110,
                                       0x01310132, 0x00000000, 0x00000000, 0x00000000};

}  // namespace

void Scb::reset() {
  vtor_ = 0;
  scr_ = 0;
  ccr_ = kCcrStkalign;
  cfsr_ = 0;
  hfsr_ = 0;
  mmfar_ = 0;
  bfar_ = 0;
  cpacr_ = 0;
}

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

std::optional<uint32_t> Scb::word_at(uint32_t word_offset) const {
  switch (word_offset) {
    case kCpuidOffset: return kCpuid;
    case kIcsr: return icsr();
    case kVtor: return vtor_;
    case kAircr: return aircr();
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3: return shpr((word_offset - kShpr1) / 4);
    case kShcsr: return shcsr();
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kDfsr: return 0;
    case kMmfar: return mmfar_;
    case kBfar: return bfar_;
    case kAfsr: return 0;
    case kCpacr: return cpacr_;
    default:
      if (word_offset >= kIdFirst && word_offset <= kIdLast) return kIdRegisters[(word_offset - kIdFirst) / 4];
      return std::nullopt;
  }
}

uint32_t Scb::read(uint32_t offset, unsigned width) {
  std::optional<uint32_t> word = word_at(offset & ~3u);
  if (!word) {
    log_.warn("SCB", "read of undefined offset " + hex(offset, 2));
    return 0;
  }
  return extract_part(*word, offset, width);
}

void Scb::write(uint32_t offset, uint32_t value, unsigned width) {
  uint32_t word_offset = offset & ~3u;
  std::optional<uint32_t> old_word = word_at(word_offset);
  if (!old_word) {
    log_.warn("SCB", "write to undefined offset " + hex(offset, 2));
    return;
  }
  uint32_t byte_mask = merge_part(0, offset, width, 0xFFFFFFFF);
  write_word(word_offset, *old_word, merge_part(*old_word, offset, width, value), byte_mask);
}

void Scb::write_word(uint32_t word_offset, uint32_t old_word, uint32_t word, uint32_t byte_mask) {
  switch (word_offset) {
    case kIcsr:
      if (word & kIcsrPendstset) exceptions_.set_pending(exception::kSysTick, true);
      if (word & kIcsrPendstclr) exceptions_.set_pending(exception::kSysTick, false);
      if (word & kIcsrPendsvset) exceptions_.set_pending(exception::kPendSv, true);
      if (word & kIcsrPendsvclr) exceptions_.set_pending(exception::kPendSv, false);
      if (word & kIcsrNmipendset) exceptions_.set_pending(exception::kNmi, true);
      break;
    case kVtor:
      if (word & ~kVtorWritable) log_.warn("SCB", "VTOR " + hex(word, 2) + " is not 512-byte aligned; the low bits are ignored");
      vtor_ = word & kVtorWritable;
      break;
    case kAircr:
      if ((word >> 16) != kAircrVectkey) {
        log_.warn("SCB", "AIRCR write without VECTKEY 0x05FA is ignored");
        break;
      }
      exceptions_.set_priority_grouping((word >> 8) & 7);
      if ((word & kAircrSysresetreq) && reset_request_) reset_request_();
      break;
    case kScr: scr_ = word & kScrWritable; break;
    case kCcr: ccr_ = word & kCcrWritable; break;
    case kShpr1:
    case kShpr1 + 4:
    case kShpr3: {
      unsigned index = (word_offset - kShpr1) / 4;
      for (unsigned byte = 0; byte < 4; ++byte) {
        if (!((byte_mask >> (8 * byte)) & 0xFF)) continue;
        if (unsigned number = kShprException[4 * index + byte]; number != 0)
          exceptions_.set_priority_field(number, static_cast<uint8_t>(word >> (8 * byte)));
      }
      break;
    }
    case kShcsr:
      exceptions_.set_enabled(exception::kMemManage, word & kShcsrMemfaultena);
      exceptions_.set_enabled(exception::kBusFault, word & kShcsrBusfaultena);
      exceptions_.set_enabled(exception::kUsageFault, word & kShcsrUsgfaultena);
      break;
    case kCfsr: cfsr_ &= ~(word & byte_mask); break;  // write one to clear
    case kHfsr: hfsr_ &= ~(word & byte_mask); break;
    case kMmfar: mmfar_ = word; break;
    case kBfar: bfar_ = word; break;
    case kCpacr:
      if (word & ~kCpacrWritable) log_.warn("SCB", "CPACR grants a coprocessor other than CP10/CP11, which this core lacks");
      cpacr_ = word & kCpacrWritable;
      break;
    default:
      if (word != old_word) log_.warn("SCB", "write to read-only offset " + hex(word_offset, 2));
  }
}

void Scb::record_fault(uint32_t cfsr_bits, bool forced, std::optional<uint32_t> bus_address) {
  cfsr_ |= cfsr_bits;
  if (forced) hfsr_ |= kHfsrForced;
  if (bus_address) {
    bfar_ = *bus_address;
    cfsr_ |= kCfsrBfarvalid;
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
  std::string text = named("CFSR", cfsr_, kCfsrBits) + ", " + named("HFSR", hfsr_, kHfsrBits);
  if (cfsr_ & (1u << 7)) text += ", MMFAR " + hex(mmfar_);
  if (cfsr_ & kCfsrBfarvalid) text += ", BFAR " + hex(bfar_);
  return text;
}

std::vector<std::pair<std::string, uint32_t>> Scb::registers() const {
  return {{"CPUID", kCpuid},  {"ICSR", icsr()},       {"VTOR", vtor_},      {"AIRCR", aircr()},
          {"SCR", scr_},      {"CCR", ccr_},          {"SHPR1", shpr(0)},   {"SHPR2", shpr(1)},
          {"SHPR3", shpr(2)}, {"SHCSR", shcsr()},     {"CFSR", cfsr_},      {"HFSR", hfsr_},
          {"BFAR", bfar_},    {"CPACR", cpacr_}};
}

}  // namespace sim
