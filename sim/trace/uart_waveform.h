// The TX line of a USART, rebuilt from the bytes the model reports when their frames end: the
// line idles high; a frame is a start bit (low), the data bits LSB first (the top one the
// parity bit when parity is on), then the stop bits (high).
#pragma once

#include <cstdint>

#include "periph/usart.h"
#include "trace/wire_edge.h"

namespace sim {

// Appends the edges of the frame of `value` that ended at `end` and lasted `frame_time`.
void add_uart_frame(uint8_t value, Picoseconds end, Picoseconds frame_time, const UartFrameFormat &format,
                    unsigned tx_line, WireEdges &out);

}  // namespace sim
