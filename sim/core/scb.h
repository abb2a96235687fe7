// System control block at 0xE000ED00: CPUID, ICSR, VTOR, AIRCR (priority grouping and reset
// request, both behind VECTKEY), SCR, CCR, the system handler priorities SHPR1-3, SHCSR, the
// fault status registers and CPACR (coprocessor access: the FPU is CP10 and CP11).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "exception_controller.h"
#include "log.h"
#include "peripheral.h"

namespace sim {

class Scb final : public Peripheral {
 public:
  static constexpr uint32_t kBase = 0xE000ED00;
  static constexpr uint32_t kCpuid = 0x410FC241;  // Cortex-M4 r0p1
  static constexpr uint32_t kCcrStkalign = 1u << 9;
  static constexpr uint32_t kCpacrFullFpu = 0xFu << 20;  // CP10 and CP11 full access
  // CFSR bits the core sets on a fault.
  static constexpr uint32_t kCfsrIaccviol = 1u << 0;
  static constexpr uint32_t kCfsrIbuserr = 1u << 8;
  static constexpr uint32_t kCfsrPreciserr = 1u << 9;
  static constexpr uint32_t kCfsrStkerr = 1u << 12;
  static constexpr uint32_t kCfsrBfarvalid = 1u << 15;
  static constexpr uint32_t kCfsrUndefinstr = 1u << 16;
  static constexpr uint32_t kCfsrInvstate = 1u << 17;
  static constexpr uint32_t kCfsrInvpc = 1u << 18;
  static constexpr uint32_t kCfsrNocp = 1u << 19;
  static constexpr uint32_t kCfsrUnaligned = 1u << 24;
  static constexpr uint32_t kCfsrDivbyzero = 1u << 25;
  static constexpr uint32_t kHfsrForced = 1u << 30;
  // SHCSR enables of the configurable faults.
  static constexpr uint32_t kShcsrMemfaultena = 1u << 16;
  static constexpr uint32_t kShcsrBusfaultena = 1u << 17;
  static constexpr uint32_t kShcsrUsgfaultena = 1u << 18;

  Scb(Log &log, ExceptionController &exceptions) : log_(log), exceptions_(exceptions) { reset(); }

  std::string_view name() const override { return "SCB"; }
  uint32_t base() const override { return kBase; }
  uint32_t size() const override { return 0x90; }
  void reset() override;
  uint32_t read(uint32_t offset, unsigned width) override;
  void write(uint32_t offset, uint32_t value, unsigned width) override;
  std::vector<std::pair<std::string, uint32_t>> registers() const override;

  uint32_t vtor() const { return vtor_; }
  uint32_t ccr() const { return ccr_; }
  uint32_t cpacr() const { return cpacr_; }
  bool fpu_enabled() const { return (cpacr_ & kCpacrFullFpu) == kCpacrFullFpu; }
  void record_fault(uint32_t cfsr_bits, bool forced, std::optional<uint32_t> bus_address);
  uint32_t cfsr() const { return cfsr_; }
  uint32_t hfsr() const { return hfsr_; }
  // CFSR and HFSR with their set bits by name, and MMFAR/BFAR when their VALID bit says they
  // hold the address, e.g. "CFSR 0x00008200 (PRECISERR BFARVALID), HFSR 0x40000000 (FORCED),
  // BFAR 0x50000000".
  std::string fault_status() const;

  // Called for AIRCR SYSRESETREQ.
  void on_reset_request(std::function<void()> callback) { reset_request_ = std::move(callback); }

 private:
  uint32_t icsr() const;
  uint32_t aircr() const;
  uint32_t shcsr() const;
  uint32_t shpr(unsigned index) const;
  // The register at `word_offset`; nothing for an offset the block does not define.
  std::optional<uint32_t> word_at(uint32_t word_offset) const;
  void write_word(uint32_t word_offset, uint32_t old_word, uint32_t word, uint32_t byte_mask);

  Log &log_;
  ExceptionController &exceptions_;
  std::function<void()> reset_request_;
  uint32_t vtor_ = 0;
  uint32_t scr_ = 0;
  uint32_t ccr_ = kCcrStkalign;
  uint32_t cfsr_ = 0;
  uint32_t hfsr_ = 0;
  uint32_t mmfar_ = 0;
  uint32_t bfar_ = 0;
  uint32_t cpacr_ = 0;
};

}  // namespace sim
