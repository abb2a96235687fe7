// SysTick at 0xE000E010: a 24-bit down-counter clocked by HCLK (CLKSOURCE 1) or by the
// external reference HCLK/8 (CLKSOURCE 0). A count from 1 to 0 sets COUNTFLAG and, with
// TICKINT, pends the SysTick exception; the next clock reloads LOAD. The counter value is
// computed from virtual time, and only the count to zero is an event on the clock.
#pragma once

#include <cstdint>
#include <optional>

#include "clock.h"
#include "clock_tree.h"
#include "exception_controller.h"
#include "log.h"
#include "register_block.h"

namespace sim {

class SysTick final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0xE000E010;
  static constexpr uint32_t kCtrlEnable = 1u << 0;
  static constexpr uint32_t kCtrlTickint = 1u << 1;
  static constexpr uint32_t kCtrlClksource = 1u << 2;
  static constexpr uint32_t kCtrlCountflag = 1u << 16;
  static constexpr uint32_t kCounterMask = 0x00FFFFFF;
  // 1 ms at the external reference HCLK/8 with HCLK at 84 MHz, as the chip reports it.
  static constexpr uint32_t kCalib = 10500;

  SysTick(Clock &clock, Log &log, const ClockTree &clocks, ExceptionController &exceptions);
  ~SysTick() override;

  // VAL as the counter stands now, not as last written.
  std::vector<std::pair<std::string, uint32_t>> registers() const override;

  // HCLK or the CLKSOURCE selection changed: the counter goes on from its present value at the
  // new rate.
  void clock_changed();
  uint32_t current_value() const;
  uint32_t ctrl() const;

 private:
  uint32_t on_read(size_t index) override;
  void on_write(size_t index, uint32_t value) override;
  void on_reset() override;
  uint32_t counter_hz() const;
  // Counter clocks elapsed since the anchor.
  uint64_t ticks_since_anchor(Picoseconds when) const;
  uint32_t value_at(Picoseconds when) const;
  void reanchor();
  void schedule_zero();
  void counted_to_zero();

  Clock &clock_;
  const ClockTree &clocks_;
  ExceptionController &exceptions_;
  // While enabled the counter is `anchor_value_` at `anchor_time_` and runs at `anchor_hz_`.
  uint32_t anchor_value_ = 0;
  Picoseconds anchor_time_ = 0;
  uint32_t anchor_hz_ = 1;
  std::optional<Clock::EventId> zero_event_;
};

}  // namespace sim
