#include "dwt.h"

#include <string>

namespace sim {

namespace {

enum Reg : size_t { kCtrl, kCyccnt, kCpicnt, kExccnt, kSleepcnt, kLsucnt, kFoldcnt, kPcsr, kComp0 };
constexpr size_t kComparators = 4;
constexpr size_t kComparatorRegisters = 3;  // COMPn, MASKn, FUNCTIONn
constexpr size_t kFirstAfterComparators = kComp0 + kComparators * kComparatorRegisters;

// CTRL: NUMCOMP and the NO* feature bits (31:24) read-only; 23 and 15:13 reserved.
constexpr uint32_t kCtrlWritable = 0x007F1FFF;
constexpr uint32_t kCtrlProfiling = 0x007F1000;  // CYCEVTENA ... EXCTRCENA, PCSAMPLENA
constexpr uint32_t kCounter8 = 0x000000FF;
// FUNCTIONn: MATCHED (24) and LNK1ENA (9) read-only.
constexpr uint32_t kFunctionWritable = 0x000FFDAF;

constexpr RegisterSpec kRegisters[] = {
    {"CTRL", 0x000, Dwt::kCtrlReset, Access::kReadWrite, kCtrlWritable, 0x0080E000},
    {"CYCCNT", 0x004, 0, Access::kReadWrite, 0xFFFFFFFF, 0},
    {"CPICNT", 0x008, 0, Access::kReadWrite, kCounter8, ~kCounter8},
    {"EXCCNT", 0x00C, 0, Access::kReadWrite, kCounter8, ~kCounter8},
    {"SLEEPCNT", 0x010, 0, Access::kReadWrite, kCounter8, ~kCounter8},
    {"LSUCNT", 0x014, 0, Access::kReadWrite, kCounter8, ~kCounter8},
    {"FOLDCNT", 0x018, 0, Access::kReadWrite, kCounter8, ~kCounter8},
    {"PCSR", 0x01C, 0xFFFFFFFF, Access::kReadOnly, 0, 0},
    {"COMP0", 0x020, 0, Access::kReadWrite, 0xFFFFFFFF, 0},
    {"MASK0", 0x024, 0, Access::kReadWrite, 0x1F, 0xFFFFFFE0},
    {"FUNCTION0", 0x028, 0, Access::kReadWrite, kFunctionWritable, 0xFEF00050},
    {"COMP1", 0x030, 0, Access::kReadWrite, 0xFFFFFFFF, 0},
    {"MASK1", 0x034, 0, Access::kReadWrite, 0x1F, 0xFFFFFFE0},
    {"FUNCTION1", 0x038, 0, Access::kReadWrite, kFunctionWritable, 0xFEF00050},
    {"COMP2", 0x040, 0, Access::kReadWrite, 0xFFFFFFFF, 0},
    {"MASK2", 0x044, 0, Access::kReadWrite, 0x1F, 0xFFFFFFE0},
    {"FUNCTION2", 0x048, 0, Access::kReadWrite, kFunctionWritable, 0xFEF00050},
    {"COMP3", 0x050, 0, Access::kReadWrite, 0xFFFFFFFF, 0},
    {"MASK3", 0x054, 0, Access::kReadWrite, 0x1F, 0xFFFFFFE0},
    {"FUNCTION3", 0x058, 0, Access::kReadWrite, kFunctionWritable, 0xFEF00050},
    {"LAR", 0xFB0, 0, Access::kWriteOnly, 0, 0},
    {"LSR", 0xFB4, 0, Access::kReadOnly, 0, 0},
    {"PID4", 0xFD0, 0x04, Access::kReadOnly, 0, 0},
    {"PID5", 0xFD4, 0x00, Access::kReadOnly, 0, 0},
    {"PID6", 0xFD8, 0x00, Access::kReadOnly, 0, 0},
    {"PID7", 0xFDC, 0x00, Access::kReadOnly, 0, 0},
    {"PID0", 0xFE0, 0x02, Access::kReadOnly, 0, 0},
    {"PID1", 0xFE4, 0xB0, Access::kReadOnly, 0, 0},
    {"PID2", 0xFE8, 0x3B, Access::kReadOnly, 0, 0},
    {"PID3", 0xFEC, 0x00, Access::kReadOnly, 0, 0},
    {"CID0", 0xFF0, 0x0D, Access::kReadOnly, 0, 0},
    {"CID1", 0xFF4, 0xE0, Access::kReadOnly, 0, 0},
    {"CID2", 0xFF8, 0x05, Access::kReadOnly, 0, 0},
    {"CID3", 0xFFC, 0xB1, Access::kReadOnly, 0, 0},
};

bool is_comparator_function(size_t index) {
  return index >= kComp0 && index < kFirstAfterComparators && (index - kComp0) % kComparatorRegisters == 2;
}

}  // namespace

Dwt::Dwt(Log &log, Dcb &dcb, std::function<uint64_t()> core_cycles)
    : RegisterBlock(log, "DWT", kBase, 0x1000, kRegisters), dcb_(dcb), core_cycles_(std::move(core_cycles)) {
  dcb.on_trace_enable_change([this] { restart_count(); });  // TRCENA stops or starts the counter at this cycle
}

bool Dwt::counting() const { return (value(kCtrl) & kCtrlCyccntena) && dcb_.trace_enabled(); }

uint32_t Dwt::cyccnt() const {
  if (!counting_) return cyccnt_at_start_;
  return static_cast<uint32_t>(cyccnt_at_start_ + (core_cycles_() - start_cycles_));
}

void Dwt::restart_count() {
  cyccnt_at_start_ = cyccnt();
  start_cycles_ = core_cycles_();
  counting_ = counting();
}

void Dwt::check_trace_enabled(size_t index, const char *what) const {
  if (!dcb_.trace_enabled())
    warn(std::string(what) + " of " + std::string(definition(index).name) +
         " while DEMCR TRCENA is 0: the chip gives UNKNOWN reads and may ignore writes");
}

uint32_t Dwt::on_read(size_t index) {
  if (index < kFirstAfterComparators) check_trace_enabled(index, "read");
  if (index == kCyccnt) return cyccnt();
  if (index == kPcsr) return value(kPcsr);  // no PC sample is modelled: the "not possible" value
  return RegisterBlock::on_read(index);
}

void Dwt::on_write(size_t index, uint32_t value) {
  if (index < kFirstAfterComparators) check_trace_enabled(index, "write");
  switch (index) {
    case kCtrl: {
      uint32_t enabled_before = this->value(kCtrl) & kCtrlProfiling;
      restart_count();
      apply_write(kCtrl, value);
      restart_count();
      if ((this->value(kCtrl) & kCtrlProfiling) & ~enabled_before)
        warn("CTRL enables profiling counters, events or PC sampling: they are not modelled and stay still");
      return;
    }
    case kCyccnt:
      cyccnt_at_start_ = value;
      start_cycles_ = core_cycles_();
      return;
    default:
      apply_write(index, value);
      if (is_comparator_function(index) && (this->value(index) & 0xFu) != 0)
        warn(std::string(definition(index).name) + " enables a comparator: watchpoints are not modelled");
  }
}

std::vector<std::pair<std::string, uint32_t>> Dwt::registers() const {
  std::vector<std::pair<std::string, uint32_t>> dump;
  for (size_t i = 0; i < kFirstAfterComparators; ++i)
    dump.emplace_back(std::string(definition(i).name), i == kCyccnt ? cyccnt() : value(i));
  return dump;
}

}  // namespace sim
