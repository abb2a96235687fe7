// I2C1 at 0x40005400, master mode only, 7-bit addressing. The firmware drives the bus through
// the registers as the reference manual's master sequences describe them:
//   START -> SB (EV5), cleared by reading SR1 then writing the address to DR;
//   address byte on the wire (9 SCL clocks) -> ADDR when a target acknowledges (EV6), cleared by
//   reading SR1 then SR2, or AF when nobody does (the bus stays taken until STOP);
//   transmitter: TxE when DR may take the next byte (EV8), BTF when a byte has gone and DR is empty;
//   receiver: each byte's acknowledge comes from CR1.ACK (POS=1: from ACK as it stood when the
//   previous byte, or the address, was acknowledged), RXNE when it is in DR, BTF when a second
//   byte waits behind an unread DR;
//   START during a byte -> repeated START after it; STOP during a byte -> STOP after it.
// Every condition and byte takes its time on the wire, from CCR (F/S, DUTY) and PCLK1, as an
// event on the virtual clock: in standard mode an SCL period is 2 x CCR PCLK1 cycles, so one
// byte with its acknowledge takes 90 us at 100 kHz. CCR, TRISE and FLTR written while PE is set
// take the value, the misuse reported (the manual wants them configured with PE = 0).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/model_context.h"
#include "devices/i2c_target.h"
#include "core/register_block.h"

namespace sim {

// What happened on the wire, for trace writers. `time` is when the condition or the byte's
// acknowledge clock ended.
struct I2cBusEvent {
  enum class Kind { kStart, kRepeatedStart, kAddress, kByte, kStop, kArbitrationLost };
  Kind kind;
  Picoseconds time;
  uint8_t byte = 0;        // kAddress: the address byte as sent (address << 1 | R/W); kByte: the data
  bool read = false;       // kAddress: the R/W bit; kByte: the target sent the byte
  bool acknowledged = false;
};

class I2c final : public RegisterBlock {
 public:
  static constexpr uint32_t kBase = 0x40005400;
  static constexpr unsigned kClockEnableBit = 21;  // RCC APB1ENR I2C1EN
  static constexpr unsigned kEventIrq = 31;        // I2C1_EV
  static constexpr unsigned kErrorIrq = 32;        // I2C1_ER
  static constexpr unsigned kBitsPerByte = 9;      // eight data bits and the acknowledge

  using BusObserver = std::function<void(const I2cBusEvent &)>;

  explicit I2c(const ModelContext &context);
  ~I2c() override;

  // A device on the bus, matched by its 7-bit address; an address nobody answers is NACKed.
  // Two targets at one address are a board fault: std::invalid_argument.
  void attach(I2cTarget &target);

  // SDA held low by something on the bus: BUSY stays set and a START is never generated
  // (a transfer under way when the line sticks loses arbitration). Released, BUSY clears and a
  // START that was waiting goes out.
  void set_stuck_bus(bool stuck);

  void on_bus_event(BusObserver observer) { observers_.push_back(std::move(observer)); }

  // One SCL period and the part of it SCL is high, as CCR (F/S, DUTY) and PCLK1 stand (for
  // tests and traces).
  Picoseconds scl_period() const;
  Picoseconds scl_high_time() const;

 protected:
  uint32_t on_read(size_t index) override;
  void on_write(size_t index, uint32_t value) override;
  void on_reset() override;

 private:
  enum class State {
    kIdle,            // not master: slave mode, bus free or taken by someone else
    kStartWaiting,    // START requested while the bus is busy: goes out once it is free
    kSendingStart,    // START or repeated START on the wire; SB at its end
    kStartSent,       // SB set: waiting for the address in DR (EV5)
    kSendingAddress,  // address byte on the wire
    kAddressMatched,  // ADDR set, SCL stretched until SR1 then SR2 are read (EV6)
    kTransmitting,    // master transmitter: a byte on the wire, or SCL stretched with BTF
    kReceiving,       // master receiver: a byte on the wire, or SCL stretched with BTF
    kHolding,         // the last byte was NACKed (AF, or the end of a read): waiting for STOP or START
    kSendingStop,     // STOP on the wire; BUSY clears at its end
  };

  struct SclTiming {
    uint64_t high_cycles;
    uint64_t low_cycles;
  };

  void write_cr1(uint32_t value);
  void write_dr(uint32_t value);
  void write_sr1(uint32_t value);
  void write_timing_register(size_t index, uint32_t value);
  uint32_t read_sr1();
  uint32_t read_sr2();
  uint32_t read_dr();

  void request_start();
  void request_stop();
  void begin_start(bool repeated);
  void start_sent(bool repeated);
  void begin_address(uint8_t address_byte);
  void address_sent(uint8_t address_byte);
  void release_address_stretch();
  void begin_transmit(uint8_t byte);
  void byte_transmitted(uint8_t byte);
  void begin_receive();
  void byte_received();
  void begin_stop();
  void stop_sent();
  bool end_of_byte_conditions();
  void drop_transfer();
  void abort_transfer(const char *why);
  void lose_arbitration();

  void check_timing_configuration();
  SclTiming scl_timing() const;
  uint64_t byte_cycles() const;
  Picoseconds pclk1_cycles(uint64_t cycles) const;
  void schedule_wire(uint64_t cycles, Clock::Action action);
  void schedule_wire_at(Picoseconds when, Clock::Action action);
  void cancel_wire();
  void maybe_request_skip(bool nothing_arrived);
  void notify(I2cBusEvent event);
  I2cTarget *find_target(uint8_t address) const;

  void set_sr1(uint32_t mask, bool on);
  void set_sr2(uint32_t mask, bool on);
  void set_cr1(uint32_t mask, bool on);
  bool cr1(uint32_t mask) const;
  bool sr1(uint32_t mask) const;
  void changed();
  void update_irq();

  Clock &clock_;
  const ClockTree &clocks_;
  IrqSink &irq_;
  std::vector<I2cTarget *> targets_;
  std::vector<BusObserver> observers_;

  State state_ = State::kIdle;
  bool stuck_ = false;
  std::optional<Clock::EventId> wire_event_;
  Picoseconds bus_free_at_ = 0;
  I2cTarget *active_target_ = nullptr;
  bool reading_ = false;                 // R/W bit of the last address byte
  bool start_pending_ = false;           // START to go out at the end of the current byte/condition
  bool stop_pending_ = false;            // STOP likewise
  bool sr1_read_with_sb_ = false;        // first half of the SB clearing sequence done
  bool sr1_read_with_addr_ = false;      // first half of the ADDR clearing sequence done
  std::optional<uint8_t> tx_waiting_;    // written to DR, not yet in the shift register
  std::optional<uint8_t> rx_waiting_;    // received, behind an unread DR (BTF)
  bool last_byte_acknowledged_ = false;  // receiver: the byte just received was ACKed
  bool ack_for_next_byte_ = false;       // receiver with POS=1: ACK latched at the previous acknowledge
  uint64_t change_count_ = 0;            // bumps on every state change, to recognise a polling loop
  uint64_t change_count_at_status_read_ = UINT64_MAX;
  bool event_irq_level_ = false;
  bool error_irq_level_ = false;
};

}  // namespace sim
