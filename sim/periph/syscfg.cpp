#include "periph/syscfg.h"

namespace sim {

namespace {

enum Reg : size_t { kMemrmp, kPmc, kExticr1, kExticr2, kExticr3, kExticr4, kCmpcr };

constexpr RegisterSpec kRegisters[] = {
    {"MEMRMP", 0x00, 0x00000000, Access::kReadWrite, 0x00000003, 0xFFFFFFFC},  // booted from main flash
    {"PMC", 0x04, 0x00000000, Access::kReadWrite, 0x00010000, 0xFFFEFFFF},
    {"EXTICR1", 0x08, 0x00000000, Access::kReadWrite, 0x0000FFFF, 0xFFFF0000},
    {"EXTICR2", 0x0C, 0x00000000, Access::kReadWrite, 0x0000FFFF, 0xFFFF0000},
    {"EXTICR3", 0x10, 0x00000000, Access::kReadWrite, 0x0000FFFF, 0xFFFF0000},
    {"EXTICR4", 0x14, 0x00000000, Access::kReadWrite, 0x0000FFFF, 0xFFFF0000},
    {"CMPCR", 0x20, 0x00000000, Access::kReadWrite, 0x00000001, 0xFFFFFEFE},
};

constexpr uint32_t kCmpcrCmpPd = 1u << 0;
constexpr uint32_t kCmpcrReady = 1u << 8;

}  // namespace

Syscfg::Syscfg(const ModelContext &context)
    : RegisterBlock(context.log, "SYSCFG", kBase, 0x400, kRegisters,
                    ClockGate{context.clocks, Bus::kApb2, kClockEnableBit}) {}

unsigned Syscfg::exti_port(unsigned line) const {
  return (value(kExticr1 + line / 4) >> (4 * (line % 4))) & 0xFu;
}

void Syscfg::on_write(size_t index, uint32_t value) {
  apply_write(index, value);
  // The compensation cell settles at once here; the firmware never powers it.
  if (index == kCmpcr) set_bits(kCmpcr, kCmpcrReady, (this->value(kCmpcr) & kCmpcrCmpPd) != 0);
}

}  // namespace sim
