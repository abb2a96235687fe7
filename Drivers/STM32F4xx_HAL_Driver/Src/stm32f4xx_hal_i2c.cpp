// I2C master, polled, following the reference manual's master transmitter and receiver
// sequences.
//
//   Register write:  S EV5 SLA+W EV6 EV8_1 REG [REG] EV8 DATA... EV8_2 P
//   Register read:   S EV5 SLA+W EV6 EV8_1 REG [REG] EV8_2 Sr EV5 SLA+R EV6 EV7... EV7_1 P
//
//   EV5    SB = 1: START sent. Cleared by reading SR1, then writing the address to DR.
//   EV6    ADDR = 1: address acknowledged. Cleared by reading SR1, then SR2.
//   EV8_1  TxE = 1 with the shift register empty: write the first byte.
//   EV8    TxE = 1: the data register is free for the next byte.
//   EV8_2  TxE = 1 and BTF = 1: the last byte is out and acknowledged; request STOP (or a
//          repeated START).
//   EV7    RxNE = 1: a byte has arrived; reading DR clears it.
//   EV7_1  the last byte: ACK cleared and STOP requested before it is read, so the target
//          sees a NACK and lets go of the bus.
//
// A NACK of the address or of a byte sets AF: it ends the wait at once, the transfer
// requests STOP and clears AF. Every wait of a transfer counts from the tick taken on entry.
#include "stm32f4xx_hal.h"

#include "stm32f4xx_hal_bus_timing.h"
#include "stm32f4xx_hal_handle_lock.h"
#include "stm32f4xx_hal_wait.h"

static_assert(USE_HAL_I2C_REGISTER_CALLBACKS == 0u, "MSP hooks are bound by name only");

// The board's bus: 100 kHz from PCLK1 = 42 MHz.
static_assert(i2c_freq_mhz(42000000u) == 42u);
static_assert(i2c_trise(42000000u, 100000u) == 43u);
static_assert(i2c_ccr_standard(42000000u, 100000u) == 0x00D2u);

namespace {

constexpr uint32_t I2C_MIN_PCLK_STANDARD_HZ = 2000000u;
constexpr uint32_t I2C_MIN_PCLK_FAST_HZ = 4000000u;
constexpr uint32_t I2C_MAX_FREQ_MHZ = 50u;

// The flags that end a transfer: acknowledge failure, arbitration lost, bus error.
constexpr uint32_t BUS_ERROR_FLAGS = mask_of(I2C_SR1_AF, I2C_SR1_ARLO, I2C_SR1_BERR);

enum class Direction { write, read };

uint8_t address_byte(uint16_t device_address, Direction direction) {
  const uint32_t address = device_address & 0xFEu;
  return static_cast<uint8_t>(direction == Direction::read ? address | 1u : address);
}

class MasterTransfer {
 public:
  MasterTransfer(I2C_HandleTypeDef& handle, uint32_t start_tick, uint32_t timeout)
      : handle_(handle), i2c_(*handle.Instance), deadline_{start_tick, timeout} {}

  // Another master (or a stuck target) may hold the bus: wait for it, up to
  // I2C_TIMEOUT_BUSY_FLAG from entry.
  bool wait_bus_free() {
    const Deadline busy_deadline = deadline_.with_timeout(I2C_TIMEOUT_BUSY_FLAG);
    return wait_until(busy_deadline, [this] { return !is_set(i2c_.SR2, I2C_SR2_BUSY); }) ==
           WaitOutcome::reached;
  }

  void prepare(Direction direction) {
    clear_field(i2c_.CR1, I2C_CR1_POS);
    if (direction == Direction::read) set_field(i2c_.CR1, I2C_CR1_ACK);
  }

  // START (or repeated START), EV5, the address byte, EV6. ADDR stays set: what must happen
  // before it is cleared depends on the transfer.
  bool address(uint8_t address) {
    set_field(i2c_.CR1, I2C_CR1_START);
    const WaitOutcome started = wait_until(deadline_, [this] { return is_set(i2c_.SR1, I2C_SR1_SB); });
    if (started != WaitOutcome::reached) {
      handle_.ErrorCode = is_set(i2c_.CR1, I2C_CR1_START)
                              ? HAL_I2C_WRONG_START
                              : handle_.ErrorCode | HAL_I2C_ERROR_TIMEOUT;
      return false;
    }
    i2c_.DR = address;
    return wait_sr1(I2C_SR1_ADDR);
  }

  // EV6 cleared: reading SR1 then SR2 releases the clock stretched since the address.
  void clear_addr() {
    volatile uint32_t sr1 = i2c_.SR1;
    volatile uint32_t sr2 = i2c_.SR2;
    static_cast<void>(sr1);
    static_cast<void>(sr2);
  }

  bool send_register_address(uint16_t register_address, uint16_t size) {
    if (size == I2C_MEMADD_SIZE_16BIT && !transmit(static_cast<uint8_t>(register_address >> 8u))) {
      return false;
    }
    return transmit(static_cast<uint8_t>(register_address & 0xFFu));
  }

  // EV8_1 / EV8: the data register is free, then the byte goes in.
  bool transmit(uint8_t byte) {
    if (!wait_sr1(I2C_SR1_TXE)) return false;
    i2c_.DR = byte;
    return true;
  }

  // EV8_2: everything written has left the shift register and was acknowledged.
  bool wait_all_sent() { return wait_sr1(I2C_SR1_BTF); }

  void request_stop() { set_field(i2c_.CR1, I2C_CR1_STOP); }

  bool receive(uint8_t* data, uint16_t size) {
    if (size == 1u) {
      // One byte: its acknowledge bit is decided while it arrives, and it starts arriving
      // the moment ADDR is cleared. So ACK goes off before ADDR is cleared and STOP is
      // requested right after; only then is the byte awaited.
      clear_field(i2c_.CR1, I2C_CR1_ACK);
      clear_addr();
      request_stop();
      return receive_next(data);
    }
    if (size == 2u) {
      // Two bytes: with POS, ACK decides for the byte after the one in the shift register.
      // So ACK stays on while ADDR is cleared (the first byte is acknowledged) and goes off
      // while that byte arrives (the second is not); both are read once BTF shows the first
      // in DR and the second in the shift register.
      set_field(i2c_.CR1, I2C_CR1_POS);
      clear_addr();
      clear_field(i2c_.CR1, I2C_CR1_ACK);
      if (!wait_sr1(I2C_SR1_BTF)) return false;
      request_stop();
      data[0] = read_data();
      data[1] = read_data();
      return true;
    }
    clear_addr();
    uint16_t remaining = size;
    while (remaining > 3u) {
      if (!receive_next(data)) return false;
      ++data;
      --remaining;
    }
    // Three left: hold byte N-2 in DR and N-1 in the shift register (BTF), so the NACK can be
    // set before byte N is received.
    if (!wait_sr1(I2C_SR1_BTF)) return false;
    clear_field(i2c_.CR1, I2C_CR1_ACK);
    data[0] = read_data();
    if (!wait_sr1(I2C_SR1_BTF)) return false;
    request_stop();
    data[1] = read_data();
    return receive_next(data + 2);
  }

  // After a failure: give the bus back. A START that never went out is withdrawn; once
  // the peripheral is master, STOP ends the transfer.
  void release_bus() {
    if (is_set(i2c_.CR1, I2C_CR1_START)) clear_field(i2c_.CR1, I2C_CR1_START);
    if (is_set(i2c_.SR2, I2C_SR2_MSL)) request_stop();
  }

 private:
  // EV7: a byte has arrived.
  bool receive_next(uint8_t* byte) {
    if (!wait_sr1(I2C_SR1_RXNE)) return false;
    *byte = read_data();
    return true;
  }

  uint8_t read_data() { return static_cast<uint8_t>(read_field(i2c_.DR, I2C_DR_DR)); }

  // Waits for an SR1 event; a bus error ends the wait early and is recorded.
  bool wait_sr1(RegisterField event) {
    const WaitOutcome outcome = wait_until(
        deadline_, [this, event] { return is_set(i2c_.SR1, event); },
        [this] { return (i2c_.SR1 & BUS_ERROR_FLAGS) != 0u; });
    switch (outcome) {
      case WaitOutcome::reached:
        return true;
      case WaitOutcome::aborted:
        record_bus_error();
        return false;
      case WaitOutcome::timed_out:
        break;
    }
    handle_.ErrorCode |= HAL_I2C_ERROR_TIMEOUT;
    return false;
  }

  void record_bus_error() {
    const uint32_t flags = i2c_.SR1 & BUS_ERROR_FLAGS;
    if (has_any(flags, I2C_SR1_AF)) {
      // Not acknowledged: the peripheral is still master, so it must end the transfer.
      request_stop();
      handle_.ErrorCode |= HAL_I2C_ERROR_AF;
    }
    if (has_any(flags, I2C_SR1_ARLO)) handle_.ErrorCode |= HAL_I2C_ERROR_ARLO;
    if (has_any(flags, I2C_SR1_BERR)) handle_.ErrorCode |= HAL_I2C_ERROR_BERR;
    // rc_w0: writing 0 clears exactly these flags; the 1s leave the others as they are.
    i2c_.SR1 = ~flags & 0xFFFFu;
  }

  I2C_HandleTypeDef& handle_;
  I2C_TypeDef& i2c_;
  Deadline deadline_;
};

bool write_register(MasterTransfer& transfer, uint16_t device_address, uint16_t register_address,
                    uint16_t register_size, const uint8_t* data, uint16_t size) {
  if (!transfer.address(address_byte(device_address, Direction::write))) return false;
  transfer.clear_addr();
  if (!transfer.send_register_address(register_address, register_size)) return false;
  for (uint16_t i = 0; i < size; ++i) {
    if (!transfer.transmit(data[i])) return false;
  }
  if (!transfer.wait_all_sent()) return false;
  transfer.request_stop();
  return true;
}

bool read_register(MasterTransfer& transfer, uint16_t device_address, uint16_t register_address,
                   uint16_t register_size, uint8_t* data, uint16_t size) {
  if (!transfer.address(address_byte(device_address, Direction::write))) return false;
  transfer.clear_addr();
  if (!transfer.send_register_address(register_address, register_size)) return false;
  // The register address must be acknowledged before the repeated START.
  if (!transfer.wait_all_sent()) return false;
  if (!transfer.address(address_byte(device_address, Direction::read))) return false;
  return transfer.receive(data, size);
}

HAL_StatusTypeDef run_register_transfer(I2C_HandleTypeDef* hi2c, Direction direction,
                                        uint16_t device_address, uint16_t register_address,
                                        uint16_t register_size, uint8_t* data, uint16_t size,
                                        uint32_t timeout) {
  const uint32_t start_tick = HAL_GetTick();
  if (hi2c == nullptr) return HAL_ERROR;
  if (hi2c->State != HAL_I2C_STATE_READY) return HAL_BUSY;
  if (data == nullptr || size == 0u ||
      (register_size != I2C_MEMADD_SIZE_8BIT && register_size != I2C_MEMADD_SIZE_16BIT)) {
    return HAL_ERROR;
  }
  if (!hal_try_lock(hi2c->Lock)) return HAL_BUSY;

  MasterTransfer transfer(*hi2c, start_tick, timeout);
  HAL_StatusTypeDef status = HAL_OK;
  if (!transfer.wait_bus_free()) {
    hi2c->ErrorCode |= HAL_I2C_ERROR_TIMEOUT;
    status = HAL_BUSY;
  } else {
    hi2c->State = direction == Direction::write ? HAL_I2C_STATE_BUSY_TX : HAL_I2C_STATE_BUSY_RX;
    hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
    transfer.prepare(direction);
    const bool done =
        direction == Direction::write
            ? write_register(transfer, device_address, register_address, register_size, data, size)
            : read_register(transfer, device_address, register_address, register_size, data, size);
    if (!done) {
      transfer.release_bus();
      status = HAL_ERROR;
    }
  }
  hi2c->State = HAL_I2C_STATE_READY;
  hal_unlock(hi2c->Lock);
  return status;
}

bool standard_mode(const I2C_InitTypeDef& init) { return init.ClockSpeed <= I2C_STANDARD_MODE_MAX_HZ; }

bool fast_duty_16_9(const I2C_InitTypeDef& init) { return init.DutyCycle == I2C_DUTYCYCLE_16_9; }

uint32_t clock_divider(const I2C_InitTypeDef& init, uint32_t pclk1) {
  return standard_mode(init) ? i2c_ccr_standard(pclk1, init.ClockSpeed)
                             : i2c_ccr_fast(pclk1, init.ClockSpeed, fast_duty_16_9(init));
}

bool init_valid(const I2C_InitTypeDef& init, uint32_t pclk1) {
  const uint32_t min_pclk = standard_mode(init) ? I2C_MIN_PCLK_STANDARD_HZ : I2C_MIN_PCLK_FAST_HZ;
  return init.ClockSpeed != 0u && init.ClockSpeed <= I2C_FAST_MODE_MAX_HZ && pclk1 >= min_pclk &&
         i2c_freq_mhz(pclk1) <= I2C_MAX_FREQ_MHZ && clock_divider(init, pclk1) <= I2C_CCR_MAX &&
         init.AddressingMode == I2C_ADDRESSINGMODE_7BIT;  // the master sends 7-bit addresses only
}

uint32_t clock_control(const I2C_InitTypeDef& init, uint32_t pclk1) {
  const uint32_t divider = I2C_CCR_CCR.encode(clock_divider(init, pclk1));
  if (standard_mode(init)) return divider;
  return I2C_CCR_FS.mask() | (fast_duty_16_9(init) ? I2C_CCR_DUTY.mask() : 0u) | divider;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
  if (hi2c == nullptr) return HAL_ERROR;
  if (hi2c->State == HAL_I2C_STATE_RESET) {
    hal_unlock(hi2c->Lock);
    HAL_I2C_MspInit(hi2c);
  }
  const I2C_InitTypeDef& init = hi2c->Init;
  const uint32_t pclk1 = HAL_RCC_GetPCLK1Freq();
  if (!init_valid(init, pclk1)) return HAL_ERROR;

  hi2c->State = HAL_I2C_STATE_BUSY;
  I2C_TypeDef& i2c = *hi2c->Instance;
  clear_field(i2c.CR1, I2C_CR1_PE);
  // A software reset clears any state a previous run or a glitch on the bus left behind.
  set_field(i2c.CR1, I2C_CR1_SWRST);
  clear_field(i2c.CR1, I2C_CR1_SWRST);

  write_field(i2c.CR2, I2C_CR2_FREQ, i2c_freq_mhz(pclk1));
  write_field(i2c.TRISE, I2C_TRISE_TRISE, i2c_trise(pclk1, init.ClockSpeed));
  i2c.CCR = clock_control(init, pclk1);
  modify_bits(i2c.CR1, mask_of(I2C_CR1_ENGC, I2C_CR1_NOSTRETCH), init.GeneralCallMode | init.NoStretchMode);
  i2c.OAR1 = init.AddressingMode | (init.OwnAddress1 & I2C_OAR1_ADD.mask());
  i2c.OAR2 = (init.DualAddressMode & I2C_OAR2_ENDUAL.mask()) | (init.OwnAddress2 & I2C_OAR2_ADD2.mask());
  set_field(i2c.CR1, I2C_CR1_PE);

  hi2c->ErrorCode = HAL_I2C_ERROR_NONE;
  hi2c->State = HAL_I2C_STATE_READY;
  return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef* hi2c, uint16_t DevAddress,
                                    uint16_t MemAddress, uint16_t MemAddSize, uint8_t* pData,
                                    uint16_t Size, uint32_t Timeout) {
  return run_register_transfer(hi2c, Direction::write, DevAddress, MemAddress, MemAddSize, pData,
                               Size, Timeout);
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef* hi2c, uint16_t DevAddress,
                                   uint16_t MemAddress, uint16_t MemAddSize, uint8_t* pData,
                                   uint16_t Size, uint32_t Timeout) {
  return run_register_transfer(hi2c, Direction::read, DevAddress, MemAddress, MemAddSize, pData,
                               Size, Timeout);
}

uint32_t HAL_I2C_GetError(I2C_HandleTypeDef* hi2c) { return hi2c->ErrorCode; }

__attribute__((weak)) void HAL_I2C_MspInit(I2C_HandleTypeDef*) {}
}
