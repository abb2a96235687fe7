#include "systick.h"

#include "hex.h"
#include "word_access.h"

namespace sim {
namespace {
constexpr uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalibOffset = 0xC;
constexpr uint32_t kCtrlWritable = SysTick::kCtrlEnable | SysTick::kCtrlTickint | SysTick::kCtrlClksource;

// The first instant at which `ticks` clocks of `hz` have elapsed (rounded up, so that the
// counter reads exactly zero when its event runs).
Picoseconds ticks_to_ps_ceil(uint64_t ticks, uint32_t hz) {
  unsigned __int128 scaled = static_cast<unsigned __int128>(ticks) * kPsPerSecond;
  return static_cast<Picoseconds>((scaled + hz - 1) / hz);
}
}  // namespace

SysTick::SysTick(Clock &clock, Log &log, const ClockTree &clocks, ExceptionController &exceptions)
    : clock_(clock), log_(log), clocks_(clocks), exceptions_(exceptions) {}

SysTick::~SysTick() {
  if (zero_event_) clock_.cancel(*zero_event_);
}

void SysTick::reset() {
  if (zero_event_) clock_.cancel(*zero_event_);
  zero_event_.reset();
  // CLKSOURCE resets to the processor clock on this core; LOAD and VAL are unknown, taken as 0.
  ctrl_ = kCtrlClksource;
  load_ = 0;
  anchor_value_ = 0;
  anchor_time_ = clock_.now();
  anchor_hz_ = counter_hz();
}

uint32_t SysTick::counter_hz() const {
  uint32_t hclk = clocks_.hclk_hz();
  uint32_t hz = (ctrl_ & kCtrlClksource) ? hclk : hclk / 8;
  return hz == 0 ? 1 : hz;
}

uint64_t SysTick::ticks_since_anchor(Picoseconds when) const {
  if (when <= anchor_time_) return 0;
  return static_cast<uint64_t>((static_cast<unsigned __int128>(when - anchor_time_) * anchor_hz_) / kPsPerSecond);
}

uint32_t SysTick::value_at(Picoseconds when) const {
  if (!(ctrl_ & kCtrlEnable)) return anchor_value_;
  uint64_t ticks = ticks_since_anchor(when);
  if (ticks <= anchor_value_) return static_cast<uint32_t>(anchor_value_ - ticks);
  if (load_ == 0) return 0;
  // From zero, each period is one reload clock plus LOAD counts down to zero.
  uint64_t into_period = (ticks - anchor_value_ - 1) % (static_cast<uint64_t>(load_) + 1);
  return static_cast<uint32_t>(load_ - into_period);
}

uint32_t SysTick::current_value() const { return value_at(clock_.now()); }

void SysTick::reanchor() {
  Picoseconds now = clock_.now();
  uint32_t value = value_at(now);
  if (ctrl_ & kCtrlEnable) {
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
  if (!(ctrl_ & kCtrlEnable)) return;
  uint64_t ticks_to_zero;
  if (anchor_value_ > 0)
    ticks_to_zero = anchor_value_;
  else if (load_ > 0)
    ticks_to_zero = static_cast<uint64_t>(load_) + 1;
  else
    return;  // LOAD 0 with the counter at 0: the counter stays at 0 and never counts to zero
  zero_event_ = clock_.schedule_at(anchor_time_ + ticks_to_ps_ceil(ticks_to_zero, anchor_hz_), [this] { counted_to_zero(); });
}

void SysTick::counted_to_zero() {
  zero_event_.reset();
  anchor_time_ = clock_.now();
  anchor_value_ = 0;
  ctrl_ |= kCtrlCountflag;
  if (ctrl_ & kCtrlTickint) exceptions_.set_pending(exception::kSysTick, true);
  schedule_zero();
}

void SysTick::clock_changed() {
  if (counter_hz() == anchor_hz_) return;
  reanchor();
  schedule_zero();
}

uint32_t SysTick::read(uint32_t offset, unsigned width) {
  uint32_t word = 0;
  switch (offset & ~3u) {
    case kCtrl:
      word = ctrl_;
      ctrl_ &= ~kCtrlCountflag;  // COUNTFLAG clears when CTRL is read
      break;
    case kLoad: word = load_; break;
    case kVal: word = current_value(); break;
    case kCalibOffset: word = kCalib; break;
    default: log_.warn("SysTick", "read of undefined offset " + hex(offset, 2));
  }
  return extract_part(word, offset, width);
}

void SysTick::write(uint32_t offset, uint32_t value, unsigned width) {
  switch (offset & ~3u) {
    case kCtrl: {
      reanchor();
      uint32_t merged = merge_part(ctrl_, offset, width, value);
      if (merged & ~(kCtrlWritable | kCtrlCountflag))
        log_.warn("SysTick", "write of reserved CTRL bits");
      ctrl_ = (ctrl_ & kCtrlCountflag) | (merged & kCtrlWritable);
      anchor_hz_ = counter_hz();
      schedule_zero();
      break;
    }
    case kLoad: {
      uint32_t merged = merge_part(load_, offset, width, value);
      if (merged & ~kCounterMask) log_.warn("SysTick", "LOAD is 24 bits; the upper byte is ignored");
      reanchor();
      load_ = merged & kCounterMask;
      schedule_zero();
      break;
    }
    case kVal:
      // Any write clears the counter and COUNTFLAG; the next clock reloads LOAD.
      reanchor();
      anchor_value_ = 0;
      ctrl_ &= ~kCtrlCountflag;
      schedule_zero();
      break;
    case kCalibOffset: log_.warn("SysTick", "write to the read-only CALIB register"); break;
    default: log_.warn("SysTick", "write to undefined offset " + hex(offset, 2));
  }
}

std::vector<std::pair<std::string, uint32_t>> SysTick::registers() const {
  return {{"CTRL", ctrl_}, {"LOAD", load_}, {"VAL", current_value()}, {"CALIB", kCalib}};
}

}  // namespace sim
