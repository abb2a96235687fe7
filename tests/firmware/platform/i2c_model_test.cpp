// The I2C driver against the simulator's I2C1 model, which times every condition and byte on
// the wire and warns on any misuse of the master sequences. A register-file target with an
// auto-incrementing pointer stands on the bus and records what it was sent and how each byte
// it sent was acknowledged.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board_settings.h"
#include "model_board.h"
#include "periph/i2c.h"
#include "stm32f4xx_hal.h"
#include "trapped_peripheral.h"

namespace {

// Both are 7-bit addresses. The HAL takes them shifted left by one, with bit 0 left for the
// read/write direction, so the calls below pass them << 1.
constexpr uint16_t kTargetAddress = 0x6Au;
constexpr uint16_t kAbsentAddress = 0x50u;
// Every transfer here takes well under 1 ms of bus time; a short time-out ends a failing one
// quickly (each register access costs two signals).
constexpr uint32_t kTimeout = 20u;

// The first byte after a write START selects the register, and later bytes are stored from there
// on. A read continues at the current pointer, so a register read needs a write START, the
// register number, then a read START.
struct RegisterFileTarget final : sim::I2cTarget {
  uint8_t address() const override { return static_cast<uint8_t>(kTargetAddress); }
  bool start(bool read) override {
    pointer_next = !read;
    return true;
  }
  bool write_byte(uint8_t byte) override {
    written.push_back(byte);
    if (pointer_next) {
      pointer = byte;
      pointer_next = false;
    } else {
      // The pointer is eight bits wide and wraps from 255 to 0, which keeps it inside the 256
      // registers.
      registers[pointer++] = byte;
    }
    return true;
  }
  uint8_t read_byte(bool master_acks) override {
    acknowledged.push_back(master_acks);
    return registers[pointer++];
  }
  void stop() override { ++stops; }

  std::array<uint8_t, 256> registers{};
  uint8_t pointer = 0;
  bool pointer_next = false;
  std::vector<uint8_t> written;
  std::vector<bool> acknowledged;
  int stops = 0;
};

class I2cOnTheModel : public ::testing::Test {
 protected:
  void SetUp() override {
    i2c.attach(target);
    i2c.reset();
    // The trap has to be in place before HAL_I2C_Init, so that the driver's register accesses
    // reach the model from the first one on and move the clock through after_access.
    platform_test::trap_peripheral(i2c, [this](bool write) { board.after_access(write); });

    handle.Instance = I2C1;
    handle.Init = platform_test::board_bus();
    ASSERT_EQ(HAL_I2C_Init(&handle), HAL_OK);
    // Register i holds 0xA0 + i modulo 256, so a read from a wrong register shows in the data:
    // register 0x28 gives 0xC8, register 0x29 gives 0xC9.
    for (size_t i = 0; i < target.registers.size(); ++i) {
      target.registers[i] = static_cast<uint8_t>(0xA0u + i);
    }
  }
  void TearDown() override {
    platform_test::release_peripheral();
    // Fails a test whose data and results were right but whose register sequence the model
    // objected to.
    for (const std::string& w : board.log.warnings()) ADD_FAILURE() << "model warning: " << w;
  }

  // The board must be declared before clock and i2c, which are initialised from it; members are
  // built in this order and destroyed in reverse.
  platform_test::ModelBoard board;
  sim::Clock& clock = board.clock;
  sim::I2c i2c{board.context()};
  RegisterFileTarget target;
  I2C_HandleTypeDef handle{};
};

TEST_F(I2cOnTheModel, ReadsOfEveryLengthNackOnlyTheLastByte) {
  // This I2C peripheral needs a different ACK and STOP sequence for one byte, for two, and for
  // longer reads; 4 and 6 add bytes ahead of the ending.
  for (uint16_t count : std::array<uint16_t, 5>{1, 2, 3, 4, 6}) {
    target.acknowledged.clear();
    target.stops = 0;
    std::array<uint8_t, 6> data{};
    ASSERT_EQ(HAL_I2C_Mem_Read(&handle, kTargetAddress << 1, 0x28u, I2C_MEMADD_SIZE_8BIT,
                               data.data(), count, kTimeout),
              HAL_OK)
        << count;
    // For a count of 3 this is true, true, false: the missing acknowledge tells the target to stop
    // sending.
    std::vector<bool> expected_acks(count, true);
    expected_acks.back() = false;
    EXPECT_EQ(target.acknowledged, expected_acks) << count;
    for (uint16_t i = 0; i < count; ++i) EXPECT_EQ(data[i], 0xA0u + 0x28u + i) << count << " " << i;
    // Bytes past the requested count must still be zero, so an overrun of the caller's buffer
    // would show.
    for (size_t i = count; i < data.size(); ++i) EXPECT_EQ(data[i], 0u) << count;
    clock.advance_to(clock.now() + sim::kPsPerMs);  // let the STOP go out
    EXPECT_EQ(target.stops, 1) << count;
    EXPECT_EQ(handle.State, HAL_I2C_STATE_READY);
  }
}

TEST_F(I2cOnTheModel, WritesSendRegisterAddressThenTheBytes) {
  const uint8_t data[] = {0x50u, 0x51u, 0x52u};
  ASSERT_EQ(HAL_I2C_Mem_Write(&handle, kTargetAddress << 1, 0x10u, I2C_MEMADD_SIZE_8BIT,
                              const_cast<uint8_t*>(data), 3u, kTimeout),
            HAL_OK);
  // A 16-bit register address goes out high byte first, 0x01 then 0x23. This target has one-byte
  // register numbers and takes 0x23 as data, which does not matter because the check is on the raw
  // bytes.
  ASSERT_EQ(HAL_I2C_Mem_Write(&handle, kTargetAddress << 1, 0x0123u, I2C_MEMADD_SIZE_16BIT,
                              const_cast<uint8_t*>(data), 1u, kTimeout),
            HAL_OK);
  clock.advance_to(clock.now() + sim::kPsPerMs);
  EXPECT_EQ(target.written, (std::vector<uint8_t>{0x10u, 0x50u, 0x51u, 0x52u, 0x01u, 0x23u, 0x50u}));
  EXPECT_EQ(target.stops, 2);
}

TEST_F(I2cOnTheModel, AbsentDeviceIsExactlyAfAndTheNextTransferRunsNormally) {
  uint8_t byte = 0x5Au;
  EXPECT_EQ(HAL_I2C_Mem_Read(&handle, kAbsentAddress << 1, 0x0Fu, I2C_MEMADD_SIZE_8BIT, &byte, 1u, kTimeout),
            HAL_ERROR);
  EXPECT_EQ(HAL_I2C_GetError(&handle), HAL_I2C_ERROR_AF);
  EXPECT_EQ(byte, 0x5Au);
  EXPECT_EQ(HAL_I2C_Mem_Read(&handle, kTargetAddress << 1, 0x0Fu, I2C_MEMADD_SIZE_8BIT, &byte, 1u, kTimeout),
            HAL_OK);
  EXPECT_EQ(byte, 0xA0u + 0x0Fu);
  EXPECT_EQ(HAL_I2C_GetError(&handle), HAL_I2C_ERROR_NONE);
}

TEST_F(I2cOnTheModel, StuckBusIsBusyAfter25msWithTheTimeOutBit) {
  // The wait for a free bus has its own 25 ms limit: if kTimeout bounded it, the call would return
  // after about 20 ms and miss the lower bound below.
  i2c.set_stuck_bus(true);
  uint8_t byte = 0;
  const sim::Picoseconds before = clock.now();
  EXPECT_EQ(HAL_I2C_Mem_Read(&handle, kTargetAddress << 1, 0x0Fu, I2C_MEMADD_SIZE_8BIT, &byte, 1u, kTimeout),
            HAL_BUSY);
  const sim::Picoseconds elapsed = clock.now() - before;
  // The tick counts whole milliseconds and the wait ends once more than 25 have passed, at the
  // 26th tick edge. A start partway through a millisecond therefore gives between 25 and about 26
  // ms.
  EXPECT_GT(elapsed, 25u * sim::kPsPerMs);
  EXPECT_LE(elapsed, 27u * sim::kPsPerMs);
  EXPECT_EQ(HAL_I2C_GetError(&handle) & HAL_I2C_ERROR_TIMEOUT, HAL_I2C_ERROR_TIMEOUT);

  i2c.set_stuck_bus(false);
  // Succeeds only if the busy result left the handle ready and unlocked.
  EXPECT_EQ(HAL_I2C_Mem_Read(&handle, kTargetAddress << 1, 0x0Fu, I2C_MEMADD_SIZE_8BIT, &byte, 1u, kTimeout),
            HAL_OK);
}

}  // namespace

