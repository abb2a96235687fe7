#include "itm.h"

#include <array>
#include <string>

namespace sim {

namespace {

constexpr size_t kTer = Itm::kStimulusPorts, kTpr = kTer + 1, kTcr = kTer + 2, kLar = kTer + 3, kLsr = kTer + 4,
                 kFirstId = kTer + 5;

// TCR: ITMENA, TSENA, SYNCENA, TXENA, SWOENA, TSPrescale, GTSFREQ, TraceBusID; BUSY (23) read-only.
constexpr uint32_t kTcrItmena = 1u << 0;
constexpr uint32_t kTcrWritable = 0x007F0F1F;
constexpr uint32_t kTprWritable = 0x0000000F;  // PRIVMASK: one bit per 8 ports
constexpr uint32_t kLsrSli = 1u << 0;          // a software lock is implemented
constexpr uint32_t kLsrSlk = 1u << 1;          // and it is locked

constexpr std::string_view kStimulusNames[Itm::kStimulusPorts] = {
    "STIM0",  "STIM1",  "STIM2",  "STIM3",  "STIM4",  "STIM5",  "STIM6",  "STIM7",  "STIM8",  "STIM9",  "STIM10",
    "STIM11", "STIM12", "STIM13", "STIM14", "STIM15", "STIM16", "STIM17", "STIM18", "STIM19", "STIM20", "STIM21",
    "STIM22", "STIM23", "STIM24", "STIM25", "STIM26", "STIM27", "STIM28", "STIM29", "STIM30", "STIM31"};

constexpr auto make_table() {
  std::array<RegisterSpec, kFirstId + 12> table{};
  for (unsigned port = 0; port < Itm::kStimulusPorts; ++port)
    table[port] = {kStimulusNames[port], 4 * port, 0, Access::kWriteOnly, 0xFFFFFFFF, 0};
  table[kTer] = {"TER", 0xE00, 0, Access::kReadWrite, 0xFFFFFFFF, 0};
  table[kTpr] = {"TPR", 0xE40, 0, Access::kReadWrite, kTprWritable, ~kTprWritable};
  table[kTcr] = {"TCR", 0xE80, 0, Access::kReadWrite, kTcrWritable, 0xFF00F0E0};
  table[kLar] = {"LAR", 0xFB0, 0, Access::kWriteOnly, 0xFFFFFFFF, 0};
  table[kLsr] = {"LSR", 0xFB4, kLsrSli | kLsrSlk, Access::kReadOnly, 0, 0};
  constexpr std::string_view kIdNames[] = {"PID4", "PID5", "PID6", "PID7", "PID0", "PID1",
                                           "PID2", "PID3", "CID0", "CID1", "CID2", "CID3"};
  constexpr uint32_t kIdValues[] = {0x04, 0x00, 0x00, 0x00, 0x01, 0xB0, 0x3B, 0x00, 0x0D, 0xE0, 0x05, 0xB1};
  for (unsigned i = 0; i < 12; ++i) table[kFirstId + i] = {kIdNames[i], 0xFD0 + 4 * i, kIdValues[i], Access::kReadOnly, 0, 0};
  return table;
}

constexpr auto kRegisters = make_table();

}  // namespace

Itm::Itm(Log &log, const Dcb &dcb) : RegisterBlock(log, "ITM", kBase, 0x1000, kRegisters), dcb_(dcb) {}

bool Itm::locked() const { return (value(kLsr) & kLsrSlk) != 0; }

void Itm::check_trace_enabled(size_t index, const char *what) const {
  if (!dcb_.trace_enabled())
    warn(std::string(what) + " of " + std::string(definition(index).name) +
         " while DEMCR TRCENA is 0: the chip gives UNKNOWN reads and may ignore writes");
}

void Itm::write(uint32_t offset, uint32_t value, unsigned width) {
  bool sized = width == 1 || width == 2 || width == 4;
  if (offset < 4 * kStimulusPorts && sized && offset % 4 == 0) return stimulus_write(offset / 4, value, width);
  RegisterBlock::write(offset, value, width);  // the control registers, and misaligned port writes to be reported
}

void Itm::stimulus_write(unsigned port, uint32_t value, unsigned width) {
  bool enabled = dcb_.trace_enabled() && (this->value(kTcr) & kTcrItmena) && ((this->value(kTer) >> port) & 1u);
  if (!enabled) return;
  uint8_t payload[4];
  for (unsigned i = 0; i < width; ++i) payload[i] = static_cast<uint8_t>(value >> (8 * i));
  for (auto &observer : observers_) observer(port, std::span<const uint8_t>(payload, width));
}

uint32_t Itm::on_read(size_t index) {
  if (index < kStimulusPorts) return 1;  // FIFOREADY
  if (index == kTer || index == kTpr || index == kTcr) check_trace_enabled(index, "read");
  return RegisterBlock::on_read(index);
}

void Itm::on_write(size_t index, uint32_t value) {
  if (index < kStimulusPorts) {
    warn(std::string(definition(index).name) + " written at a byte other than its first: ignored");
    return;
  }
  if (index == kLar) {
    set_bits(kLsr, kLsrSlk, value != kUnlockKey);
    return;
  }
  if (index == kTer || index == kTpr || index == kTcr) {
    check_trace_enabled(index, "write");
    if (locked()) {
      warn(std::string(definition(index).name) + " written while the ITM is locked: ignored (write " +
           format_hex(kUnlockKey) + " to LAR first)");
      return;
    }
  }
  apply_write(index, value);
}

std::vector<std::pair<std::string, uint32_t>> Itm::registers() const {
  return {{"TER", value(kTer)}, {"TPR", value(kTpr)}, {"TCR", value(kTcr)}, {"LSR", value(kLsr)}};
}

}  // namespace sim
