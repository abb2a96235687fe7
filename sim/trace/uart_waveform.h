// The TX line of a USART, rebuilt from the bytes the model reports when their frames end: the
// line idles high; a frame is a start bit (low), the data bits LSB first (the top one the
// parity bit when parity is on), then the stop bits (high).
#pragma once

#include <cstdint>
#include <optional>

#include "periph/usart.h"
#include "trace/wire_edge.h"

namespace sim {

struct UartFrameFormat {
  unsigned data_bits = 8;       // bits after the start bit, the parity bit included (CR1 M: 8 or 9)
  bool parity = false;          // CR1 PCE
  bool odd_parity = false;      // CR1 PS
  unsigned stop_half_bits = 2;  // CR2 STOP: 0.5, 1, 1.5 or 2 stop bits
  unsigned half_bits() const { return 2 * (1 + data_bits) + stop_half_bits; }
};

// The format as the model's CR1 and CR2 stand now.
UartFrameFormat current_frame_format(const Usart &usart);

// Appends the edges of the frame of `value` that ended at `end` and lasted `frame_time`.
void add_uart_frame(uint8_t value, Picoseconds end, Picoseconds frame_time, const UartFrameFormat &format,
                    unsigned tx_line, WireEdges &out);

}  // namespace sim
