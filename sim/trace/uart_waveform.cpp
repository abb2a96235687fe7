#include "trace/uart_waveform.h"

#include <bit>

namespace sim {

void add_uart_frame(uint8_t value, Picoseconds end, Picoseconds frame_time, const UartFrameFormat &format,
                    unsigned tx_line, WireEdges &out) {
  Picoseconds begin = end > frame_time ? end - frame_time : 0;
  // Each bit's edge from the frame's start, so that rounding never accumulates over the frame.
  auto bit_edge = [&](unsigned bits_from_start) {
    return begin + frame_time * 2 * bits_from_start / format.half_bits();
  };
  unsigned value_bits = format.parity ? format.data_bits - 1 : format.data_bits;
  uint32_t field = value;
  if (format.parity) {
    bool ones_odd = (std::popcount(field) & 1) != 0;
    if (ones_odd != format.odd_parity) field |= 1u << value_bits;
  }
  out.push_back({begin, tx_line, false});
  for (unsigned bit = 0; bit < format.data_bits; ++bit) {
    out.push_back({bit_edge(1 + bit), tx_line, ((field >> bit) & 1u) != 0});
  }
  out.push_back({bit_edge(1 + format.data_bits), tx_line, true});
}

}  // namespace sim
