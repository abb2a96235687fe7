#include "trace/uart_waveform.h"

#include <bit>
#include <string_view>

namespace sim {

namespace {

constexpr uint32_t kCr1Ps = 1u << 9;
constexpr uint32_t kCr1Pce = 1u << 10;
constexpr uint32_t kCr1M = 1u << 12;
constexpr unsigned kCr2StopShift = 12;
constexpr unsigned kStopHalfBits[] = {2, 1, 4, 3};  // by CR2 STOP: 1, 0.5, 2, 1.5 stop bits

uint32_t register_value(const Usart &usart, std::string_view name) {
  for (const auto &[register_name, value] : usart.registers()) {
    if (register_name == name) return value;
  }
  return 0;
}

}  // namespace

UartFrameFormat current_frame_format(const Usart &usart) {
  uint32_t cr1 = register_value(usart, "CR1");
  uint32_t cr2 = register_value(usart, "CR2");
  UartFrameFormat format;
  format.data_bits = (cr1 & kCr1M) ? 9 : 8;
  format.parity = (cr1 & kCr1Pce) != 0;
  format.odd_parity = (cr1 & kCr1Ps) != 0;
  format.stop_half_bits = kStopHalfBits[(cr2 >> kCr2StopShift) & 0x3u];
  return format;
}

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
