#include "systick.h"

namespace sim {
namespace {

enum Reg : size_t { kCtrl, kLoad, kVal, kCalib };

// CLKSOURCE resets to the processor clock on this core; LOAD and VAL are unknown, taken as 0.
// COUNTFLAG is the model's to set; a read of CTRL clears it. Any write to VAL clears the counter.
constexpr RegisterSpec kRegisters[] = {
    {"CTRL", 0x0, SysTick::kCtrlClksource, Access::kReadWrite,
     SysTick::kCtrlEnable | SysTick::kCtrlTickint | SysTick::kCtrlClksource, 0xFFFEFFF8},
    {"LOAD", 0x4, 0x00000000, Access::kReadWrite, SysTick::kCounterMask, ~SysTick::kCounterMask},
    {"VAL", 0x8, 0x00000000, Access::kReadWrite, 0, ~SysTick::kCounterMask},
    {"CALIB", 0xC, SysTick::kCalib, Access::kReadOnly, 0, 0},
};

// The first instant at which `ticks` clocks of `hz` have elapsed (rounded up, so that the
// counter reads exactly zero when its event runs).
Picoseconds ticks_to_ps_ceil(uint64_t ticks, uint32_t hz) {
  unsigned __int128 scaled = static_cast<unsigned __int128>(ticks) * kPsPerSecond;
  return static_cast<Picoseconds>((scaled + hz - 1) / hz);
}
}  // namespace

SysTick::SysTick(Clock &clock, Log &log, const ClockTree &clocks, ExceptionController &exceptions)
    : RegisterBlock(log, "SysTick", kBase, 0x10, kRegisters), clock_(clock), clocks_(clocks), exceptions_(exceptions) {}

SysTick::~SysTick() {
  if (zero_event_) clock_.cancel(*zero_event_);
}

void SysTick::on_reset() {
  if (zero_event_) clock_.cancel(*zero_event_);
  zero_event_.reset();
  anchor_value_ = 0;
  anchor_time_ = clock_.now();
  anchor_hz_ = counter_hz();
}

uint32_t SysTick::ctrl() const { return value(kCtrl); }

uint32_t SysTick::counter_hz() const {
  uint32_t hclk = clocks_.hclk_hz();
  uint32_t hz = (ctrl() & kCtrlClksource) ? hclk : hclk / 8;
  return hz == 0 ? 1 : hz;
}

uint64_t SysTick::ticks_since_anchor(Picoseconds when) const {
  if (when <= anchor_time_) return 0;
  return static_cast<uint64_t>((static_cast<unsigned __int128>(when - anchor_time_) * anchor_hz_) / kPsPerSecond);
}

uint32_t SysTick::value_at(Picoseconds when) const {
  if (!(ctrl() & kCtrlEnable)) return anchor_value_;
  uint64_t ticks = ticks_since_anchor(when);
  if (ticks <= anchor_value_) return static_cast<uint32_t>(anchor_value_ - ticks);
  const uint32_t load = value(kLoad);
  if (load == 0) return 0;
  // From zero, each period is one reload clock plus LOAD counts down to zero.
  uint64_t into_period = (ticks - anchor_value_ - 1) % (static_cast<uint64_t>(load) + 1);
  return static_cast<uint32_t>(load - into_period);
}

uint32_t SysTick::current_value() const { return value_at(clock_.now()); }

void SysTick::reanchor() {
  Picoseconds now = clock_.now();
  uint32_t value = value_at(now);
  if (ctrl() & kCtrlEnable) {
    // Keep the anchor on a counter clock edge so no fraction of a clock is lost.
    uint64_t ticks = ticks_since_anchor(now);
    anchor_time_ += cycles_to_ps(ticks, anchor_hz_);
  } else {
    anchor_time_ = now;
  }
  anchor_value_ = value;
  anchor_hz_ = counter_hz();
}

void SysTick::schedule_zero() {
  if (zero_event_) clock_.cancel(*zero_event_);
  zero_event_.reset();
  if (!(ctrl() & kCtrlEnable)) return;
  uint64_t ticks_to_zero;
  if (anchor_value_ > 0)
    ticks_to_zero = anchor_value_;
  else if (value(kLoad) > 0)
    ticks_to_zero = static_cast<uint64_t>(value(kLoad)) + 1;
  else
    return;  // LOAD 0 with the counter at 0: the counter stays at 0 and never counts to zero
  zero_event_ = clock_.schedule_at(anchor_time_ + ticks_to_ps_ceil(ticks_to_zero, anchor_hz_), [this] { counted_to_zero(); });
}

void SysTick::counted_to_zero() {
  zero_event_.reset();
  anchor_time_ = clock_.now();
  anchor_value_ = 0;
  set_bits(kCtrl, kCtrlCountflag, true);
  if (ctrl() & kCtrlTickint) exceptions_.set_pending(exception::kSysTick, true);
  schedule_zero();
}

void SysTick::clock_changed() {
  if (counter_hz() == anchor_hz_) return;
  reanchor();
  schedule_zero();
}

uint32_t SysTick::on_read(size_t index) {
  switch (index) {
    case kCtrl: {
      uint32_t word = value(kCtrl);
      set_bits(kCtrl, kCtrlCountflag, false);  // COUNTFLAG clears when CTRL is read
      return word;
    }
    case kVal: return current_value();
    default: return RegisterBlock::on_read(index);
  }
}

void SysTick::on_write(size_t index, uint32_t written) {
  switch (index) {
    case kCtrl:
      reanchor();
      apply_write(kCtrl, written);
      anchor_hz_ = counter_hz();
      schedule_zero();
      break;
    case kLoad:
      reanchor();
      apply_write(kLoad, written);
      schedule_zero();
      break;
    case kVal:
      // Any write clears the counter and COUNTFLAG; the next clock reloads LOAD.
      reanchor();
      anchor_value_ = 0;
      set_bits(kCtrl, kCtrlCountflag, false);
      schedule_zero();
      break;
    default: apply_write(index, written);
  }
}

std::vector<std::pair<std::string, uint32_t>> SysTick::registers() const {
  std::vector<std::pair<std::string, uint32_t>> dump = RegisterBlock::registers();
  dump[kVal].second = current_value();
  return dump;
}

}  // namespace sim
