#include "core/register_block.h"

#include <cstdio>

namespace sim {

std::string format_hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

namespace {

uint32_t lane_mask(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1u); }

}  // namespace

RegisterBlock::RegisterBlock(Log &log, std::string name, uint32_t base, uint32_t size,
                             std::span<const RegisterSpec> table, std::optional<ClockGate> gate)
    : log_(log), name_(std::move(name)), base_(base), size_(size), table_(table), gate_(gate),
      values_(table.size()) {
  for (size_t i = 0; i < table_.size(); ++i) values_[i] = table_[i].reset_value;
}

void RegisterBlock::reset() {
  for (size_t i = 0; i < table_.size(); ++i) values_[i] = table_[i].reset_value;
  on_reset();
}

std::optional<size_t> RegisterBlock::find(uint32_t offset) const {
  for (size_t i = 0; i < table_.size(); ++i) {
    if (table_[i].offset == (offset & ~3u)) return i;
  }
  return std::nullopt;
}

bool RegisterBlock::access_allowed(uint32_t offset, unsigned width, bool write) const {
  const char *what = write ? "write" : "read";
  if ((width != 1 && width != 2 && width != 4) || offset % width != 0) {
    warn(std::string("unaligned or odd-sized ") + what + " of " + std::to_string(width) + " bytes at offset " +
         format_hex(offset));
    return false;
  }
  if (gate_ && !gate_->clocks.clock_enabled(gate_->bus, gate_->bit)) {
    static constexpr const char *kEnableRegister[] = {"AHB1ENR", "APB1ENR", "APB2ENR"};
    warn(std::string(what) + " at offset " + format_hex(offset) + " with its clock off (RCC " +
         kEnableRegister[static_cast<int>(gate_->bus)] + " bit " + std::to_string(gate_->bit) + ")");
    return false;
  }
  if (write && gate_ && gate_->clocks.held_in_reset(gate_->bus, gate_->bit)) {
    static constexpr const char *kResetRegister[] = {"AHB1RSTR", "APB1RSTR", "APB2RSTR"};
    warn(std::string("write at offset ") + format_hex(offset) + " ignored: held in reset (RCC " +
         kResetRegister[static_cast<int>(gate_->bus)] + " bit " + std::to_string(gate_->bit) + ")");
    return false;
  }
  return true;
}

uint32_t RegisterBlock::read(uint32_t offset, unsigned width) {
  auto index = find(offset);
  if (!index) {
    warn("read of undefined offset " + format_hex(offset));
    return 0;
  }
  if (!access_allowed(offset, width, false)) return 0;
  unsigned shift = 8 * (offset & 3u);
  return (on_read(*index) >> shift) & lane_mask(width);
}

void RegisterBlock::write(uint32_t offset, uint32_t value, unsigned width) {
  auto index = find(offset);
  if (!index) {
    warn("write of " + format_hex(value) + " to undefined offset " + format_hex(offset) + " ignored");
    return;
  }
  if (!access_allowed(offset, width, true)) return;
  const RegisterSpec &reg = table_[*index];
  unsigned shift = 8 * (offset & 3u);
  uint32_t lanes = lane_mask(width) << shift;
  write_lanes_ = lanes;
  uint32_t merged_over = reg.access == Access::kReadWrite ? values_[*index] : 0;
  uint32_t full = (merged_over & ~lanes) | ((value << shift) & lanes);
  if (uint32_t reserved = full & lanes & reg.reserved) {
    warn("write sets reserved bits " + format_hex(reserved) + " of " + std::string(reg.name));
  }
  on_write(*index, full);
}

uint32_t RegisterBlock::on_read(size_t index) {
  return table_[index].access == Access::kWriteOnly ? 0 : values_[index];
}

void RegisterBlock::on_write(size_t index, uint32_t value) { apply_write(index, value); }

void RegisterBlock::apply_write(size_t index, uint32_t value) {
  const RegisterSpec &reg = table_[index];
  switch (reg.access) {
    case Access::kReadWrite:
      values_[index] = (values_[index] & ~reg.writable) | (value & reg.writable);
      break;
    case Access::kReadOnly:
      warn("write of " + format_hex(value) + " to read-only register " + std::string(reg.name) + " ignored");
      break;
    case Access::kWriteOnly:
      break;
    case Access::kWriteOneToClear:
      values_[index] &= ~(value & reg.writable);
      break;
  }
}

std::vector<std::pair<std::string, uint32_t>> RegisterBlock::registers() const {
  std::vector<std::pair<std::string, uint32_t>> dump;
  dump.reserve(table_.size());
  for (size_t i = 0; i < table_.size(); ++i) {
    dump.emplace_back(std::string(table_[i].name), table_[i].access == Access::kWriteOnly ? 0 : values_[i]);
  }
  return dump;
}

}  // namespace sim
