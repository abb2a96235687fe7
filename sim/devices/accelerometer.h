// A 3-axis accelerometer on I2C at 7-bit address 0x6A, as the firmware meets it:
//   0x0F  identity, read-only, 0x22 (configurable, to test the firmware's identity check);
//   0x10  control: bits 7:4 output data rate (0 power-down, 1 12.5 Hz, 2 26 Hz, 3 52 Hz, 4 104 Hz,
//         5 208 Hz, 6 416 Hz, 7 833 Hz, 8 1.66 kHz, 9 3.33 kHz, 10 6.66 kHz), bits 3:2 full scale
//         (00 +-2 g, 01 +-4 g, 10 +-8 g, 11 +-16 g), bits 1:0 kept, no effect.
//         The firmware's 0x50 selects 208 Hz at +-2 g: 16384 counts per g.
//   0x28..0x2D  X, Y, Z, low byte first, two's complement, saturating at -32768 and +32767.
// Out of reset the part is powered down and its outputs read zero. Once running, a new sample of
// all three axes is latched at each tick of its own data rate (an event on the virtual clock,
// the first one period after the control write). There is no block-data-update: a master that
// reads the six bytes in separate transactions, as the firmware does, can get the low byte of
// one sample and the high byte of the next, as with the real part.
// The first byte written after a START is the register pointer; every data byte read or written
// moves it on by one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "core/log.h"
#include "devices/i2c_target.h"
#include "devices/vibration_source.h"

namespace sim {

class Accelerometer final : public I2cTarget {
 public:
  static constexpr uint8_t kAddress = 0x6A;
  static constexpr uint8_t kWhoAmIRegister = 0x0F;
  static constexpr uint8_t kIdentity = 0x22;
  static constexpr uint8_t kControlRegister = 0x10;
  static constexpr uint8_t kOutXLowRegister = 0x28;  // X low; Y low at 0x2A, Z low at 0x2C
  static constexpr uint8_t kOutZHighRegister = 0x2D;

  Accelerometer(Clock &clock, Log &log, VibrationSource &source);
  ~Accelerometer() override;
  Accelerometer(const Accelerometer &) = delete;
  Accelerometer &operator=(const Accelerometer &) = delete;

  // Power-on reset: control register cleared (powered down), outputs zero, write counts zero.
  // The options below are the board's and stay.
  void reset();

  // Options. freeze and saturate act from the next sample tick on.
  void acknowledge(bool answers);     // false: the part never acknowledges its address (no sensor)
  void set_identity(uint8_t value);   // what register 0x0F reads
  void freeze(bool frozen);           // output registers keep their last sample
  void saturate(bool saturated);      // every axis reads its rail, +32767 or -32768 by its sign

  // Observation, for tests and the board.
  unsigned register_writes(uint8_t reg) const { return write_counts_[reg]; }
  std::array<int16_t, 3> output() const { return output_; }
  double data_rate_hz() const;        // 0 when powered down
  unsigned full_scale_g() const;
  double counts_per_g() const;
  uint64_t samples_latched() const { return samples_latched_; }
  // Reads of Z's high byte, the last of a sample's six: how many samples the master took.
  uint64_t sample_reads() const { return sample_reads_; }
  // Called with every output register byte a master reads, as it is read.
  void on_output_read(std::function<void(uint8_t reg, uint8_t value)> observer) {
    output_read_ = std::move(observer);
  }

  // I2cTarget
  uint8_t address() const override { return kAddress; }
  bool start(bool read) override;
  bool write_byte(uint8_t byte) override;
  uint8_t read_byte(bool master_acks) override;
  void stop() override;

 private:
  void write_register(uint8_t reg, uint8_t value);
  uint8_t read_register(uint8_t reg) const;
  void restart_sampling();
  void schedule_next_sample();
  void latch_sample();
  int16_t to_counts(double g) const;

  Clock &clock_;
  Log &log_;
  VibrationSource &source_;

  bool acknowledges_ = true;
  uint8_t identity_ = kIdentity;
  bool frozen_ = false;
  bool saturated_ = false;

  uint8_t control_ = 0;
  std::array<int16_t, 3> output_{};
  uint8_t pointer_ = 0;
  bool pointer_expected_ = false;  // next written byte sets the register pointer
  std::array<unsigned, 256> write_counts_{};

  Picoseconds sampling_epoch_ = 0;  // time of the control write that set the data rate
  uint64_t ticks_since_epoch_ = 0;
  uint64_t samples_latched_ = 0;
  uint64_t sample_reads_ = 0;
  std::function<void(uint8_t, uint8_t)> output_read_;
  std::optional<Clock::EventId> sample_event_;
};

}  // namespace sim
