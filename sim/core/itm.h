// The Instrumentation Trace Macrocell at 0xE0000000, as the Cortex-M4 has it: 32 stimulus ports,
// TER (port enables), TPR (unprivileged access, per group of 8 ports), TCR, the software lock
// (LAR/LSR) and the CoreSight ID registers. No debugger is attached, so software sets it up.
//   A write of 8, 16 or 32 bits to a stimulus port sends that many payload bytes, little-endian,
//   when DEMCR TRCENA, TCR ITMENA and the port's TER bit are all set; otherwise it is ignored, as
//   on the chip. The bytes go to the observers at once, as a SWO viewer receives them: the trace
//   packets around them, timestamps and synchronisation are not modelled. A read of a stimulus
//   port returns FIFOREADY (1): the FIFO never fills. Privileged and unprivileged writes are not
//   told apart, so TPR is stored but does not block a port.
//   The lock: out of power-on LSR reads SLI|SLK (a lock, locked). Writing 0xC5ACCE55 to LAR
//   opens TER, TPR and TCR to software writes; any other value locks them again. A write to
//   them while locked is ignored and reported. Stimulus ports are not behind the lock.
//   With TRCENA clear the control registers read UNKNOWN on the chip: accesses are reported.
// The ITM lives in the debug power domain: a system reset leaves it as it was; power-on is
// construction.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "dcb.h"
#include "log.h"
#include "core/register_block.h"

namespace sim {

class Itm final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xE0000000;
  static constexpr unsigned kStimulusPorts = 32;
  static constexpr uint32_t kUnlockKey = 0xC5ACCE55;

  using StimulusObserver = std::function<void(unsigned port, std::span<const uint8_t> payload)>;

  Itm(Log &log, const Dcb &dcb);

  void reset() override {}  // the debug domain keeps its state across a system reset
  void write(uint32_t offset, uint32_t value, unsigned width) override;
  std::vector<std::pair<std::string, uint32_t>> registers() const override;

  void on_stimulus(StimulusObserver observer) { observers_.push_back(std::move(observer)); }

 protected:
  uint32_t on_read(size_t index) override;
  void on_write(size_t index, uint32_t value) override;

 private:
  void stimulus_write(unsigned port, uint32_t value, unsigned width);
  bool locked() const;
  void check_trace_enabled(size_t index, const char *what) const;

  const Dcb &dcb_;
  std::vector<StimulusObserver> observers_;
};

}  // namespace sim
