#include "devices/accelerometer.h"

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

namespace sim {

namespace {

constexpr const char *kSource = "accelerometer";

// Output data rates by control bits 7:4, in mHz (12.5 Hz is not whole); 0 is power-down.
constexpr uint64_t kDataRateMilliHz[] = {0, 12500, 26000, 52000, 104000, 208000, 416000, 833000, 1660000, 3330000, 6660000};
constexpr unsigned kFullScaleG[] = {2, 4, 8, 16};  // by control bits 3:2

std::string hex_byte(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
  return text;
}

unsigned data_rate_code(uint8_t control) { return control >> 4; }

bool is_output_register(uint8_t reg) {
  return reg >= Accelerometer::kOutXLowRegister && reg <= Accelerometer::kOutZHighRegister;
}

}  // namespace

Accelerometer::Accelerometer(Clock &clock, Log &log, VibrationSource &source)
    : clock_(clock), log_(log), source_(source) {}

Accelerometer::~Accelerometer() {
  if (sample_event_) clock_.cancel(*sample_event_);
}

void Accelerometer::reset() {
  if (sample_event_) clock_.cancel(*sample_event_);
  sample_event_.reset();
  control_ = 0;
  output_ = {};
  pointer_ = 0;
  pointer_expected_ = false;
  write_counts_ = {};
  samples_latched_ = 0;
}

void Accelerometer::acknowledge(bool answers) { acknowledges_ = answers; }
void Accelerometer::set_identity(uint8_t value) { identity_ = value; }
void Accelerometer::freeze(bool frozen) { frozen_ = frozen; }
void Accelerometer::saturate(bool saturated) { saturated_ = saturated; }

double Accelerometer::data_rate_hz() const {
  unsigned code = data_rate_code(control_);
  return code < std::size(kDataRateMilliHz) ? static_cast<double>(kDataRateMilliHz[code]) / 1000.0 : 0.0;
}

unsigned Accelerometer::full_scale_g() const { return kFullScaleG[(control_ >> 2) & 3u]; }

double Accelerometer::counts_per_g() const { return 32768.0 / static_cast<double>(full_scale_g()); }

bool Accelerometer::start(bool read) {
  if (!acknowledges_) return false;
  if (!read) pointer_expected_ = true;
  return true;
}

bool Accelerometer::write_byte(uint8_t byte) {
  if (pointer_expected_) {
    pointer_ = byte;
    pointer_expected_ = false;
    return true;
  }
  write_register(pointer_++, byte);
  return true;
}

uint8_t Accelerometer::read_byte(bool /*master_acks*/) {
  pointer_expected_ = false;
  if (pointer_ == kOutZHighRegister) ++sample_reads_;
  const uint8_t reg = pointer_++;
  const uint8_t value = read_register(reg);
  if (output_read_ && is_output_register(reg)) output_read_(reg, value);
  return value;
}

void Accelerometer::stop() { pointer_expected_ = false; }

void Accelerometer::write_register(uint8_t reg, uint8_t value) {
  ++write_counts_[reg];
  if (reg == kControlRegister) {
    uint8_t before = control_;
    control_ = value;
    if (data_rate_code(value) >= std::size(kDataRateMilliHz)) {
      log_.warn(kSource, "control value " + hex_byte(value) + " selects no output data rate: powered down");
    }
    if (data_rate_code(value) != data_rate_code(before)) restart_sampling();
    return;
  }
  if (reg == kWhoAmIRegister || is_output_register(reg)) {
    log_.warn(kSource, "write of " + hex_byte(value) + " to read-only register " + hex_byte(reg) + " ignored");
    return;
  }
  log_.warn(kSource, "write of " + hex_byte(value) + " to unmodelled register " + hex_byte(reg) + " ignored");
}

uint8_t Accelerometer::read_register(uint8_t reg) const {
  if (reg == kWhoAmIRegister) return identity_;
  if (reg == kControlRegister) return control_;
  if (is_output_register(reg)) {
    unsigned offset = reg - kOutXLowRegister;
    auto counts = static_cast<uint16_t>(output_[offset / 2]);
    return static_cast<uint8_t>(offset % 2 == 0 ? counts & 0xFFu : counts >> 8);
  }
  log_.warn(kSource, "read of unmodelled register " + hex_byte(reg) + " returns 0");
  return 0;
}

// A change of data rate starts a new train of sample ticks from the moment of the write; the
// outputs keep their last sample until the first tick (and for good when powered down).
void Accelerometer::restart_sampling() {
  if (sample_event_) clock_.cancel(*sample_event_);
  sample_event_.reset();
  if (data_rate_hz() == 0.0) return;
  sampling_epoch_ = clock_.now();
  ticks_since_epoch_ = 0;
  schedule_next_sample();
}

void Accelerometer::schedule_next_sample() {
  // Tick times from the epoch, not from the previous tick, so rounding never accumulates.
  uint64_t rate_mhz = kDataRateMilliHz[data_rate_code(control_)];
  ++ticks_since_epoch_;
  Picoseconds when = sampling_epoch_ + cycles_to_ps(ticks_since_epoch_ * 1000, rate_mhz);
  sample_event_ = clock_.schedule_at(when, [this] { latch_sample(); });
}

void Accelerometer::latch_sample() {
  sample_event_.reset();
  if (!frozen_) {
    Acceleration felt = source_.sample(clock_.now());
    for (std::size_t axis = 0; axis < 3; ++axis) output_[axis] = to_counts(felt[axis]);
    ++samples_latched_;
  }
  schedule_next_sample();
}

int16_t Accelerometer::to_counts(double g) const {
  if (std::isnan(g)) return 0;
  if (saturated_) return g < 0.0 ? INT16_MIN : INT16_MAX;
  double counts = g * counts_per_g();
  if (counts >= 32767.0) return INT16_MAX;
  if (counts <= -32768.0) return INT16_MIN;
  return static_cast<int16_t>(std::lround(counts));
}

}  // namespace sim
