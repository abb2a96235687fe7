// The common body of every register block model, the chip's peripherals and the core's debug
// blocks alike: a table of registers (offset, reset value, access kind, writable and reserved
// bits), byte/halfword/word access onto 32-bit registers, the clock-enable check, and warnings
// for offsets the manual does not define.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock_tree.h"
#include "core/log.h"
#include "core/peripheral.h"

namespace sim {

enum class Access {
  kReadWrite,        // reads return the stored value; a write changes the `writable` bits
  kReadOnly,         // set by the model only; a write is a misuse and is ignored
  kWriteOnly,        // reads as 0; a write acts, nothing is stored (BSRR, KEYR)
  kWriteOneToClear,  // rc_w1: writing 1 clears the bit, writing 0 leaves it (EXTI PR)
};

struct RegisterSpec {
  std::string_view name;  // as in the reference manual
  uint32_t offset;
  uint32_t reset_value;
  Access access;
  uint32_t writable;  // bits a write may change
  uint32_t reserved;  // bits the manual reserves: writing 1 there is warned
};

// The RCC enable bit that clocks a peripheral's register interface. With it off the real chip
// ignores writes and reads zero; the model does the same and warns. The same bit of the RCC
// reset register holds the peripheral in reset: its registers stay at their reset values, and
// the model ignores writes and warns.
struct ClockGate {
  const ClockTree &clocks;
  Bus bus;
  unsigned bit;
};

std::string format_hex(uint32_t value);

class RegisterBlock : public Peripheral {
 public:
  RegisterBlock(const RegisterBlock &) = delete;
  RegisterBlock &operator=(const RegisterBlock &) = delete;

  std::string_view name() const override { return name_; }
  uint32_t base() const override { return base_; }
  uint32_t size() const override { return size_; }
  void reset() override;
  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, uint32_t value, unsigned width) override;
  std::vector<std::pair<std::string, uint32_t>> registers() const override;

  // The RCC bit that clocks the block and holds it in reset, if it has one.
  const std::optional<ClockGate> &clock_gate() const { return gate_; }

 protected:
  RegisterBlock(Log &log, std::string name, uint32_t base, uint32_t size,
                std::span<const RegisterSpec> table, std::optional<ClockGate> gate = std::nullopt);

  // Model hooks, by index into the table. The write hook gets the whole 32-bit register with
  // the bytes the CPU wrote merged in (over the stored value for read-write registers, over 0
  // for the others, so a byte write to BSRR or PR touches only its own byte).
  virtual uint32_t on_read(size_t index);
  virtual void on_write(size_t index, uint32_t value);
  virtual void on_reset() {}

  // What a write does by the register's access kind alone.
  void apply_write(size_t index, uint32_t value);
  uint32_t value(size_t index) const { return values_[index]; }
  void set_value(size_t index, uint32_t value) { values_[index] = value; }
  void set_bits(size_t index, uint32_t mask, bool on) {
    values_[index] = on ? (values_[index] | mask) : (values_[index] & ~mask);
  }
  const RegisterSpec &definition(size_t index) const { return table_[index]; }
  // The bytes of the register the write in progress covers, as a mask over the whole word: a
  // model whose register is a view of other state merges the written bytes over that state.
  uint32_t write_lanes() const { return write_lanes_; }
  void warn(const std::string &message) const { log_.warn(name_, message); }

 private:
  std::optional<size_t> find(uint32_t offset) const;
  bool access_allowed(uint32_t offset, unsigned width, bool write) const;

  Log &log_;
  std::string name_;
  uint32_t base_;
  uint32_t size_;
  std::span<const RegisterSpec> table_;
  std::optional<ClockGate> gate_;
  std::vector<uint32_t> values_;
  uint32_t write_lanes_ = 0;
};

}  // namespace sim
