// USART2 at 0x40004400. A byte written to DR moves to the shift register when
// that is free and then takes its frame time on the wire, timed from PCLK1 and BRR
// (oversampling by 16 or 8, 8 or 9 data bits, 0.5 to 2 stop bits), as an event on the clock.
// TXE reports DR free for the next byte, TC the end of the last frame with DR empty. Every
// byte that leaves the wire is captured with the time its frame ends. When the transmitter
// comes on (TE set with UE set, or UE set with TE set) it first sends an idle frame: a frame's
// length of ones (10 or 11 bit times for M = 0 or 1 with one stop bit), and a 0-then-1 pulse on
// TE during a transmission queues one after the current frame. A byte written meanwhile waits in
// DR (TXE clear) until the idle frame has gone. The idle frame holds no data, so its end does
// not set TC, which keeps its value (1 out of reset). Enabled before BRR gives a baud rate, the
// transmitter has no idle frame to time and sends none.
// The receive side takes whole frames from whatever drives the RX pin (receive()): with UE and
// RE set a frame's byte lands in DR and sets RXNE; one that ends while RXNE is still set sets
// ORE and is lost, DR keeping the byte before it; a frame time of quiet line after a byte sets
// IDLE. Reading DR clears RXNE; reading SR and then DR clears ORE and IDLE.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/model_context.h"
#include "core/register_block.h"

namespace sim {

struct UsartInstance {
  const char *name;
  uint32_t base;
  Bus bus;
  unsigned clock_enable_bit;
  unsigned irq;
};

inline constexpr UsartInstance kUsart2{"USART2", 0x40004400, Bus::kApb1, 17, 38};

// The shape of a frame: a start bit, the data bits LSB first (the top one the parity bit when
// parity is on), then the stop bits.
struct UartFrameFormat {
  unsigned data_bits = 8;       // bits after the start bit, the parity bit included (CR1 M: 8 or 9)
  bool parity = false;          // CR1 PCE
  bool odd_parity = false;      // CR1 PS
  unsigned stop_half_bits = 2;  // CR2 STOP: 0.5, 1, 1.5 or 2 stop bits
  unsigned half_bits() const { return 2 * (1 + data_bits) + stop_half_bits; }
};

class Usart final : public RegisterBlock {
 public:
  struct SentByte {
    uint8_t value;
    Picoseconds when;  // end of the byte's stop bits
  };
  using ByteObserver = std::function<void(uint8_t value, Picoseconds when)>;

  explicit Usart(const ModelContext &context, const UsartInstance &instance = kUsart2);
  ~Usart() override;

  const std::vector<SentByte> &sent() const { return sent_; }
  std::string sent_text() const;
  void on_byte(ByteObserver observer) { observers_.push_back(std::move(observer)); }

  // A frame on the RX pin has just ended with `byte` (its data bits, parity bit excluded).
  void receive(uint8_t byte);
  // How many received frames found RXNE still set (their bytes were lost to the overrun), and how
  // many arrived with the receiver off.
  uint64_t overruns() const { return overruns_; }
  uint64_t ignored_frames() const { return ignored_frames_; }

  // Stalls the transmitter: the frame on the wire does not end while held, so TXE and TC stop
  // coming once DR is full. Released, the frame starts over and the line runs again.
  void hold_busy(bool hold);

  // The frame as CR1 and CR2 stand.
  UartFrameFormat frame_format() const;
  // Length of one frame as CR1, CR2 and BRR stand, at PCLK1; nullopt when BRR gives no rate.
  std::optional<Picoseconds> frame_time() const;

 protected:
  uint32_t on_read(size_t index) override;
  void on_write(size_t index, uint32_t value) override;
  void on_reset() override;

 private:
  enum class TxState { kIdle, kIdleFrame, kShifting };

  void write_dr(uint32_t value);
  void write_sr(uint32_t value);
  void write_cr1(uint32_t value);
  void start_frame(uint8_t byte);
  void start_idle_frame();
  void schedule_frame_end();
  void frame_ended();
  void cancel_frame_event();
  uint32_t read_dr();
  void update_irq();

  Clock &clock_;
  const ClockTree &clocks_;
  IrqSink &irq_;
  unsigned irq_number_;
  TxState tx_state_ = TxState::kIdle;
  uint8_t shifting_byte_ = 0;
  std::optional<uint8_t> pending_byte_;  // written to DR, waiting for the shift register
  bool idle_frame_due_ = false;          // an idle frame goes out after the current frame
  std::optional<Clock::EventId> frame_event_;
  bool held_ = false;
  uint8_t received_byte_ = 0;         // what a read of DR returns
  uint32_t errors_seen_in_sr_ = 0;  // ORE and IDLE as the last SR read showed them: a DR read clears those
  std::optional<Clock::EventId> idle_event_;
  uint64_t overruns_ = 0;
  uint64_t ignored_frames_ = 0;
  std::vector<SentByte> sent_;
  std::vector<ByteObserver> observers_;
};

}  // namespace sim
