// The I2C driver against the simulator's I2C1 model, which times every condition and byte on
// the wire and warns on any misuse of the master sequences. A register-file target with an
// auto-incrementing pointer stands on the bus and records what it was sent and how each byte
// it sent was acknowledged.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "periph/i2c.h"
#include "register_memory.h"
#include "stm32f4xx_hal.h"
#include "trapped_peripheral.h"

namespace {

constexpr uint16_t kTargetAddress = 0x6Au;
constexpr uint16_t kAbsentAddress = 0x50u;
// Every transfer here takes well under 1 ms of bus time; a short time-out ends a failing one
// quickly (each register access costs two signals).
constexpr uint32_t kTimeout = 20u;

struct BoardClocks final : sim::ClockTree {
  uint32_t sysclk_hz() const override { return 84000000u; }
  uint32_t hclk_hz() const override { return 84000000u; }
  uint32_t pclk1_hz() const override { return 42000000u; }
  uint32_t pclk2_hz() const override { return 84000000u; }
  bool clock_enabled(sim::Bus, unsigned) const override { return true; }
};

struct NoInterrupts final : sim::IrqSink {
  void set_irq_level(unsigned, bool) override {}
};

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

sim::Clock* virtual_clock = nullptr;

// Each register access costs 100 ns of CPU time; a poll of a flag that cannot change before
// the next event on the wire jumps there (1 ms when nothing is scheduled), as the simulator's
// CPU loop does.
void let_time_pass() {
  sim::Clock& clock = *virtual_clock;
  if (clock.take_skip_request()) {
    const sim::Picoseconds next = clock.next_deadline();
    clock.advance_to(next == UINT64_MAX ? clock.now() + sim::kPsPerMs : next);
  } else {
    clock.advance_to(clock.now() + 100u * sim::kPsPerNs);
  }
}

class I2cOnTheModel : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_test::clear_register_memory();
    SystemCoreClock = 84000000u;
    write_field(RCC->CFGR, RCC_CFGR_PPRE1, RCC_CFGR_PPRE1.decode(RCC_HCLK_DIV2));
    virtual_clock = &clock;
    i2c.attach(target);
    i2c.reset();
    platform_test::trap_peripheral(i2c, let_time_pass);

    handle.Instance = I2C1;
    handle.Init = I2C_InitTypeDef{100000u, I2C_DUTYCYCLE_2, 0u, I2C_ADDRESSINGMODE_7BIT,
                                  I2C_DUALADDRESS_DISABLE, 0u, I2C_GENERALCALL_DISABLE,
                                  I2C_NOSTRETCH_DISABLE};
    ASSERT_EQ(HAL_I2C_Init(&handle), HAL_OK);
    for (size_t i = 0; i < target.registers.size(); ++i) {
      target.registers[i] = static_cast<uint8_t>(0xA0u + i);
    }
  }
  void TearDown() override {
    platform_test::release_peripheral();
    for (const std::string& w : log.warnings()) ADD_FAILURE() << "model warning: " << w;
  }

  sim::Clock clock;
  sim::Log log{clock};
  BoardClocks clocks;
  NoInterrupts irq;
  sim::I2c i2c{sim::ModelContext{clock, log, clocks, irq}};
  RegisterFileTarget target;
  I2C_HandleTypeDef handle{};
};

TEST_F(I2cOnTheModel, ReadsOfEveryLengthNackOnlyTheLastByte) {
  for (uint16_t count : std::array<uint16_t, 5>{1, 2, 3, 4, 6}) {
    target.acknowledged.clear();
    target.stops = 0;
    std::array<uint8_t, 6> data{};
    ASSERT_EQ(HAL_I2C_Mem_Read(&handle, kTargetAddress << 1, 0x28u, I2C_MEMADD_SIZE_8BIT,
                               data.data(), count, kTimeout),
              HAL_OK)
        << count;
    std::vector<bool> expected_acks(count, true);
    expected_acks.back() = false;
    EXPECT_EQ(target.acknowledged, expected_acks) << count;
    for (uint16_t i = 0; i < count; ++i) EXPECT_EQ(data[i], 0xA0u + 0x28u + i) << count << " " << i;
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
  i2c.set_stuck_bus(true);
  uint8_t byte = 0;
  const sim::Picoseconds before = clock.now();
  EXPECT_EQ(HAL_I2C_Mem_Read(&handle, kTargetAddress << 1, 0x0Fu, I2C_MEMADD_SIZE_8BIT, &byte, 1u, kTimeout),
            HAL_BUSY);
  const sim::Picoseconds elapsed = clock.now() - before;
  EXPECT_GT(elapsed, 25u * sim::kPsPerMs);
  EXPECT_LE(elapsed, 27u * sim::kPsPerMs);
  EXPECT_EQ(HAL_I2C_GetError(&handle) & HAL_I2C_ERROR_TIMEOUT, HAL_I2C_ERROR_TIMEOUT);

  i2c.set_stuck_bus(false);
  EXPECT_EQ(HAL_I2C_Mem_Read(&handle, kTargetAddress << 1, 0x0Fu, I2C_MEMADD_SIZE_8BIT, &byte, 1u, kTimeout),
            HAL_OK);
}

}  // namespace

// Time as the model's clock has it.
extern "C" {
volatile uint32_t uwTick;
uint32_t uwTickPrio = 0u;
HAL_TickFreqTypeDef uwTickFreq = HAL_TICK_FREQ_DEFAULT;
uint32_t HAL_GetTick(void) {
  return virtual_clock == nullptr ? 0u : static_cast<uint32_t>(virtual_clock->now() / sim::kPsPerMs);
}
HAL_StatusTypeDef HAL_InitTick(uint32_t) { return HAL_OK; }
}
