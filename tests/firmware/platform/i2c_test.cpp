// I2C set-up and the register transfers' results, error codes and time-outs. The test clock's
// script plays the peripheral and the target on the register memory.
#include <gtest/gtest.h>

#include "board_settings.h"
#include "stm32f4xx_hal.h"
#include "test_clock.h"

namespace {

using platform_test::board_bus;
using platform_test::reset_board;
using platform_test::test_clock;

constexpr uint16_t kAccelerometer = 0x6Au << 1;  // 0xD4
constexpr uint32_t kPollTimeout = 0x1000u;

I2C_HandleTypeDef ready_handle() {
  I2C_HandleTypeDef h{};
  h.Instance = I2C1;
  h.Init = board_bus();
  h.State = HAL_I2C_STATE_READY;
  return h;
}

// START requested: the condition goes out at the next tick (SB, master, bus busy).
bool start_goes_out() {
  if (!is_set(I2C1->CR1, I2C_CR1_START)) return false;
  clear_field(I2C1->CR1, I2C_CR1_START);
  set_field(I2C1->SR1, I2C_SR1_SB);
  set_bits(I2C1->SR2, mask_of(I2C_SR2_MSL, I2C_SR2_BUSY));
  return true;
}

// The address byte written after SB: acknowledged (ADDR, and TxE for a write) or not (AF).
bool address_answered(uint32_t address, bool acknowledged) {
  if (!is_set(I2C1->SR1, I2C_SR1_SB) || I2C1->DR != address) return false;
  clear_field(I2C1->SR1, I2C_SR1_SB);
  if (!acknowledged) {
    set_field(I2C1->SR1, I2C_SR1_AF);
  } else {
    set_field(I2C1->SR1, I2C_SR1_ADDR);
    if ((address & 1u) == 0u) set_field(I2C1->SR1, I2C_SR1_TXE);
  }
  return true;
}

class I2cTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_board();
    handle = ready_handle();
  }
  uint32_t ticks_since_entry() const { return uwTick - entry_tick; }
  HAL_StatusTypeDef read(uint8_t& byte, uint32_t timeout = kPollTimeout) {
    entry_tick = uwTick + 1u;  // the operation's own first look at the clock
    return HAL_I2C_Mem_Read(&handle, kAccelerometer, 0x0Fu, I2C_MEMADD_SIZE_8BIT, &byte, 1u, timeout);
  }
  HAL_StatusTypeDef write(uint8_t byte, uint32_t timeout = kPollTimeout) {
    entry_tick = uwTick + 1u;
    return HAL_I2C_Mem_Write(&handle, kAccelerometer, 0x10u, I2C_MEMADD_SIZE_8BIT, &byte, 1u, timeout);
  }
  void expect_handle_released() const {
    EXPECT_EQ(handle.State, HAL_I2C_STATE_READY);
    EXPECT_EQ(handle.Lock, HAL_UNLOCKED);
  }

  I2C_HandleTypeDef handle{};
  uint32_t entry_tick = 0;
};

TEST(I2cInit, ProgramsTheBoardBusFrom42MHzAndCallsTheMspHookOnce) {
  reset_board();
  I2C1->CR1 = I2C_CR1_NOSTRETCH.mask();  // left from before: the reset must clear it
  I2C_HandleTypeDef h{};
  h.Instance = I2C1;
  h.Init = board_bus();
  ASSERT_EQ(HAL_I2C_Init(&h), HAL_OK);
  EXPECT_EQ(read_field(I2C1->CR2, I2C_CR2_FREQ), 42u);
  EXPECT_EQ(I2C1->TRISE, 43u);
  EXPECT_EQ(I2C1->CCR, 0x00D2u);
  EXPECT_EQ(I2C1->OAR1, 0x4000u);
  EXPECT_EQ(I2C1->OAR2, 0u);
  EXPECT_EQ(I2C1->CR1, I2C_CR1_PE.mask());
  EXPECT_EQ(h.State, HAL_I2C_STATE_READY);
  EXPECT_EQ(h.ErrorCode, HAL_I2C_ERROR_NONE);
  EXPECT_EQ(test_clock().i2c_msp_calls, 1);

  ASSERT_EQ(HAL_I2C_Init(&h), HAL_OK);
  EXPECT_EQ(test_clock().i2c_msp_calls, 1);  // only from the reset state
}

TEST(I2cInit, RefusesSettingsTheHardwareCannotMeet) {
  struct Case {
    const char* name;
    uint32_t core_clock;  // PCLK1 is half of it
    uint32_t clock_speed;
    uint32_t addressing;
  };
  const Case cases[] = {
      {"PCLK1 below 2 MHz", 3800000u, 100000u, I2C_ADDRESSINGMODE_7BIT},
      {"fast mode with PCLK1 below 4 MHz", 7000000u, 400000u, I2C_ADDRESSINGMODE_7BIT},
      {"clock speed 0 (a division by zero)", 84000000u, 0u, I2C_ADDRESSINGMODE_7BIT},
      {"clock speed above 400 kHz", 84000000u, 1000000u, I2C_ADDRESSINGMODE_7BIT},
      {"standard-mode divider beyond 12 bits", 84000000u, 5000u, I2C_ADDRESSINGMODE_7BIT},
      {"10-bit addressing", 84000000u, 100000u, I2C_ADDRESSINGMODE_10BIT},
  };
  for (const Case& c : cases) {
    reset_board();
    SystemCoreClock = c.core_clock;
    I2C_HandleTypeDef h{};
    h.Instance = I2C1;
    h.Init = board_bus();
    h.Init.ClockSpeed = c.clock_speed;
    h.Init.AddressingMode = c.addressing;
    EXPECT_EQ(HAL_I2C_Init(&h), HAL_ERROR) << c.name;
    EXPECT_FALSE(is_set(I2C1->CR1, I2C_CR1_PE)) << c.name;
  }
  EXPECT_EQ(HAL_I2C_Init(nullptr), HAL_ERROR);
}

TEST_F(I2cTransfer, NotReadyOrLockedIsRefusedWithTheErrorCodeKept) {
  uint8_t byte = 0;
  handle.ErrorCode = 0x1234u;
  handle.State = HAL_I2C_STATE_RESET;
  EXPECT_EQ(read(byte), HAL_BUSY);
  handle.State = HAL_I2C_STATE_READY;
  handle.Lock = HAL_LOCKED;
  EXPECT_EQ(write(byte), HAL_BUSY);
  EXPECT_EQ(handle.ErrorCode, 0x1234u);
  EXPECT_EQ(handle.Lock, HAL_LOCKED);
  EXPECT_EQ(I2C1->CR1, 0u);  // no START
}

TEST_F(I2cTransfer, BadArgumentsAreRefusedWithoutTouchingTheBus) {
  uint8_t byte = 0;
  EXPECT_EQ(HAL_I2C_Mem_Read(&handle, kAccelerometer, 0x0Fu, I2C_MEMADD_SIZE_8BIT, nullptr, 1u, 10u), HAL_ERROR);
  EXPECT_EQ(HAL_I2C_Mem_Write(&handle, kAccelerometer, 0x10u, I2C_MEMADD_SIZE_8BIT, &byte, 0u, 10u), HAL_ERROR);
  EXPECT_EQ(HAL_I2C_Mem_Read(&handle, kAccelerometer, 0x0Fu, 3u, &byte, 1u, 10u), HAL_ERROR);
  EXPECT_EQ(HAL_I2C_Mem_Read(nullptr, kAccelerometer, 0x0Fu, I2C_MEMADD_SIZE_8BIT, &byte, 1u, 10u), HAL_ERROR);
  EXPECT_EQ(I2C1->CR1, 0u);
  expect_handle_released();
}

TEST_F(I2cTransfer, BusBusyFor25msGivesBusyWithTheTimeOutBitAdded) {
  set_field(I2C1->SR2, I2C_SR2_BUSY);  // another master holds the bus for good
  handle.ErrorCode = HAL_I2C_ERROR_AF;  // from the last transfer: kept, the bit is added
  uint8_t byte = 0;
  EXPECT_EQ(read(byte), HAL_BUSY);
  EXPECT_EQ(ticks_since_entry(), I2C_TIMEOUT_BUSY_FLAG + 1u);
  EXPECT_EQ(handle.ErrorCode, HAL_I2C_ERROR_AF | HAL_I2C_ERROR_TIMEOUT);
  EXPECT_FALSE(is_set(I2C1->CR1, I2C_CR1_START));
  expect_handle_released();
}

TEST_F(I2cTransfer, StartThatNeverGoesOutIsWrongStartAndIsWithdrawn) {
  uint8_t byte = 0xA5;
  EXPECT_EQ(read(byte, 50u), HAL_ERROR);
  EXPECT_EQ(ticks_since_entry(), 51u);
  EXPECT_EQ(handle.ErrorCode, HAL_I2C_WRONG_START);
  EXPECT_FALSE(is_set(I2C1->CR1, I2C_CR1_START));
  EXPECT_EQ(byte, 0xA5);
  expect_handle_released();
}

TEST_F(I2cTransfer, AddressNotAcknowledgedIsExactlyAfWithStopRequested) {
  for (bool reading : {true, false}) {
    SetUp();
    test_clock().on_tick = [] { start_goes_out() || address_answered(kAccelerometer, false); };
    uint8_t byte = 0xA5;
    EXPECT_EQ(reading ? read(byte) : write(byte), HAL_ERROR) << reading;
    EXPECT_EQ(HAL_I2C_GetError(&handle), HAL_I2C_ERROR_AF) << reading;
    EXPECT_TRUE(is_set(I2C1->CR1, I2C_CR1_STOP)) << reading;
    EXPECT_FALSE(is_set(I2C1->SR1, I2C_SR1_AF)) << reading;  // cleared by writing 0 to it
    EXPECT_EQ(byte, 0xA5) << reading;
    expect_handle_released();
  }
}

TEST_F(I2cTransfer, DataByteNotAcknowledgedIsExactlyAf) {
  test_clock().on_tick = [] {
    if (start_goes_out() || address_answered(kAccelerometer, true)) return;
    if (I2C1->DR == 0x50u) set_field(I2C1->SR1, I2C_SR1_AF);  // the data byte is refused
  };
  EXPECT_EQ(write(0x50u), HAL_ERROR);
  EXPECT_EQ(HAL_I2C_GetError(&handle), HAL_I2C_ERROR_AF);
  EXPECT_TRUE(is_set(I2C1->CR1, I2C_CR1_STOP));
  expect_handle_released();
}

TEST_F(I2cTransfer, OneDeadlineFromEntryBoundsTheWholeTransfer) {
  // START takes 3000 ms to go out and the address is never answered: the transfer ends
  // 4096 ms after entry, not 4096 ms after the START.
  test_clock().on_tick = [this] {
    if (ticks_since_entry() >= 3000u) start_goes_out();
  };
  uint8_t byte = 0;
  EXPECT_EQ(write(byte), HAL_ERROR);
  EXPECT_EQ(ticks_since_entry(), kPollTimeout + 1u);
  EXPECT_EQ(handle.ErrorCode, HAL_I2C_ERROR_TIMEOUT);
  EXPECT_TRUE(is_set(I2C1->CR1, I2C_CR1_STOP));  // the bus is given back
  expect_handle_released();
}

TEST_F(I2cTransfer, RegisterWriteSendsAddressRegisterDataThenStop) {
  test_clock().on_tick = [] {
    if (start_goes_out() || address_answered(kAccelerometer, true)) return;
    if (I2C1->DR == 0x50u) set_field(I2C1->SR1, I2C_SR1_BTF);  // the data byte is out
  };
  EXPECT_EQ(write(0x50u), HAL_OK);
  EXPECT_TRUE(is_set(I2C1->CR1, I2C_CR1_STOP));
  EXPECT_EQ(handle.ErrorCode, HAL_I2C_ERROR_NONE);
  expect_handle_released();
}

TEST_F(I2cTransfer, OneByteReadTurnsAckOffAndRequestsStopBeforeTheByteArrives) {
  enum class Phase { write_address, register_byte, read_address, data } phase = Phase::write_address;
  bool ack_was_off_at_stop = false;
  test_clock().on_tick = [&] {
    switch (phase) {
      case Phase::write_address:
        if (start_goes_out()) return;
        if (address_answered(kAccelerometer, true)) phase = Phase::register_byte;
        return;
      case Phase::register_byte:
        if (I2C1->DR != 0x0Fu) return;
        set_field(I2C1->SR1, I2C_SR1_BTF);
        if (start_goes_out()) {  // the repeated START
          clear_bits(I2C1->SR1, mask_of(I2C_SR1_BTF, I2C_SR1_TXE, I2C_SR1_ADDR));
          phase = Phase::read_address;
        }
        return;
      case Phase::read_address:
        if (address_answered(kAccelerometer | 1u, true)) phase = Phase::data;
        return;
      case Phase::data:
        // The target sends its byte only once the master has said it will not acknowledge it
        // and will stop after it.
        if (is_set(I2C1->CR1, I2C_CR1_STOP)) {
          ack_was_off_at_stop = !is_set(I2C1->CR1, I2C_CR1_ACK);
          I2C1->DR = 0x22u;
          set_field(I2C1->SR1, I2C_SR1_RXNE);
        }
        return;
    }
  };
  uint8_t who_am_i = 0;
  EXPECT_EQ(read(who_am_i), HAL_OK);
  EXPECT_EQ(who_am_i, 0x22u);
  EXPECT_TRUE(ack_was_off_at_stop);
  EXPECT_EQ(handle.ErrorCode, HAL_I2C_ERROR_NONE);
  expect_handle_released();
}

}  // namespace
