#include "trace/i2c_waveform.h"

#include <algorithm>

namespace sim {

namespace {

constexpr unsigned kBitsPerByte = I2c::kBitsPerByte;

}  // namespace

SclShape current_scl_shape(const I2c &i2c) { return {i2c.scl_period(), i2c.scl_high_time()}; }

void I2cWaveform::edge(Picoseconds time, unsigned line, bool level, WireEdges &out) const {
  out.push_back({std::max(time, previous_end_), line, level});
}

void I2cWaveform::add(const I2cBusEvent &event, const SclShape &shape, WireEdges &out) {
  const Picoseconds end = event.time;
  const Picoseconds high = shape.high;
  const Picoseconds low = shape.low();
  auto before_end = [end](Picoseconds span) { return end > span ? end - span : 0; };

  switch (event.kind) {
    case I2cBusEvent::Kind::kStart: {
      Picoseconds begin = before_end(high);
      // Normally the bus is idle already; after an abandoned transfer the lines are let go here.
      edge(begin > low / 2 ? begin - low / 2 : 0, scl_, true, out);
      edge(begin > low / 2 ? begin - low / 2 : 0, sda_, true, out);
      edge(begin, sda_, false, out);
      edge(end, scl_, false, out);
      break;
    }
    case I2cBusEvent::Kind::kRepeatedStart: {
      Picoseconds begin = before_end(2 * high);
      edge(begin + high / 4, sda_, true, out);
      edge(begin + high / 2, scl_, true, out);
      edge(begin + high, sda_, false, out);
      edge(end, scl_, false, out);
      break;
    }
    case I2cBusEvent::Kind::kAddress:
    case I2cBusEvent::Kind::kByte: {
      Picoseconds begin = before_end(kBitsPerByte * shape.period);
      for (unsigned bit = 0; bit < kBitsPerByte; ++bit) {
        bool level = bit < 8 ? ((event.byte >> (7 - bit)) & 1u) != 0 : !event.acknowledged;
        Picoseconds bit_begin = begin + bit * shape.period;
        edge(bit_begin + low / 2, sda_, level, out);
        edge(bit_begin + low, scl_, true, out);
        edge(bit + 1 == kBitsPerByte ? end : bit_begin + shape.period, scl_, false, out);
      }
      break;
    }
    case I2cBusEvent::Kind::kStop: {
      Picoseconds begin = before_end(high);
      edge(begin + high / 4, sda_, false, out);
      edge(begin + high / 2, scl_, true, out);
      edge(end, sda_, true, out);
      break;
    }
    case I2cBusEvent::Kind::kArbitrationLost:
      edge(end, sda_, false, out);
      edge(end, scl_, true, out);
      break;
  }
  previous_end_ = std::max(previous_end_, end);
}

}  // namespace sim
