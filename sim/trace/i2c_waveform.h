// SCL and SDA of an I2C bus, rebuilt from the bus model's events. The model reports each
// condition and each byte when it ends, so the waveform of an event lies just before its time:
//   START           SDA falls while SCL is high, SCL falls at the event (one SCL high time);
//   repeated START  SDA released, SCL released, SDA falls, SCL falls (two high times);
//   address, byte   nine SCL clocks ending at the event: eight data bits MSB first and the
//                   acknowledge bit (SDA low for ACK); SDA changes in the middle of each low
//                   phase, the receiver samples while SCL is high;
//   STOP            SDA pulled low while SCL is low, SCL released, SDA rises at the event;
//   lost arbitration  the master lets go of SCL, SDA stays held low by the other party.
// Between events SCL stays low (the master stretches the clock while the firmware works) or,
// after a STOP, both lines stay high.
#pragma once

#include "periph/i2c.h"
#include "trace/wire_edge.h"

namespace sim {

// An SCL period and how much of it SCL is high.
struct SclShape {
  Picoseconds period;
  Picoseconds high;
  Picoseconds low() const { return period - high; }
};

// The shape as the model's CCR and PCLK1 stand now.
SclShape current_scl_shape(const I2c &i2c);

class I2cWaveform {
 public:
  I2cWaveform(unsigned scl_line, unsigned sda_line) : scl_(scl_line), sda_(sda_line) {}

  // Appends the edges of `event` to `out`. None of them comes before the previous event's time:
  // the wire carries one thing at a time, which is what lets a writer stream the trace.
  void add(const I2cBusEvent &event, const SclShape &shape, WireEdges &out);

  // No edge of a later event can come before this time.
  Picoseconds settled_until() const { return previous_end_; }

 private:
  void edge(Picoseconds time, unsigned line, bool level, WireEdges &out) const;

  unsigned scl_;
  unsigned sda_;
  Picoseconds previous_end_ = 0;
};

}  // namespace sim
