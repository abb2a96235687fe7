// A device on the I2C bus, seen from the master's side of the wire.
#pragma once

#include <cstdint>

namespace sim {

class I2cTarget {
 public:
  virtual ~I2cTarget() = default;
  virtual uint8_t address() const = 0;  // 7-bit address
  // Address phase after a START or repeated START addressed to address(); true = ACK.
  virtual bool start(bool read) = 0;
  // A byte from the master; true = ACK.
  virtual bool write_byte(uint8_t byte) = 0;
  // A byte to the master; `master_acks` is false for the last byte of a read.
  virtual uint8_t read_byte(bool master_acks) = 0;
  virtual void stop() = 0;
};

}  // namespace sim
