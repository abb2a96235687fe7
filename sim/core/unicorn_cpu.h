// The Cortex-M4 as Unicorn runs it: one engine handle with its memory maps and hooks, and
// plain register and memory access. Everything the architecture adds on top (exceptions,
// time, faults) lives in Processor.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace sim {

// The registers a report or a frame needs, read in one go.
struct CoreRegisters {
  std::array<uint32_t, 13> r{};
  uint32_t sp = 0, lr = 0, pc = 0, xpsr = 0;
  uint32_t msp = 0, psp = 0, primask = 0, faultmask = 0, basepri = 0, control = 0;
  std::array<uint32_t, 32> s{};  // the FPU's single-precision registers, as bits
  uint32_t fpscr = 0;
  bool operator==(const CoreRegisters &) const = default;
};

std::string format_registers(const CoreRegisters &registers);

class UnicornCpu {
 public:
  UnicornCpu();
  ~UnicornCpu();
  UnicornCpu(const UnicornCpu &) = delete;
  UnicornCpu &operator=(const UnicornCpu &) = delete;

  uc_engine *engine() { return uc_; }

  // Host memory shown to the CPU at `address`; the buffer must outlive the CPU.
  void map_host_memory(uint32_t address, std::span<uint8_t> memory, uint32_t permissions);
  void map_mmio(uint32_t address, uint32_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write, void *user);

  uint32_t reg(int id) const;
  void set_reg(int id, uint32_t value);
  CoreRegisters registers() const;
  uint32_t fp_reg_bits(unsigned index) const;
  void set_fp_reg_bits(unsigned index, uint32_t bits);

  // False when the range is not mapped as plain memory.
  bool read_memory(uint32_t address, void *bytes, size_t size) const;
  bool write_memory(uint32_t address, const void *bytes, size_t size);

  // Runs from `pc` until a hook stops it or an error ends it.
  uc_err run_from(uint32_t pc);
  void stop() { uc_emu_stop(uc_); }

 private:
  uc_engine *uc_ = nullptr;
};

// Throws std::runtime_error naming `what` when a Unicorn call fails.
void check_uc(uc_err error, const char *what);

}  // namespace sim
