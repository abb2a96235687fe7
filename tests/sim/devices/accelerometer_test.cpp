// The accelerometer as a bus target: identity, control register, output format, saturation and
// the refresh at its own data rate.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "core/clock.h"
#include "core/log.h"
#include "devices/accelerometer.h"
#include "scripted_source.h"

namespace sim::test {
namespace {

constexpr uint8_t kOdr208Hz2g = 0x50;
// Time of the n-th sample tick after the control write, at 208 Hz.
constexpr Picoseconds tick(uint64_t n) { return cycles_to_ps(n, 208); }

class AccelerometerTest : public ::testing::Test {
 protected:
  AccelerometerTest() { log.set_echo(false); }

  // One register transaction as the bus delivers it: pointer write, repeated START, one byte.
  uint8_t read_register(Accelerometer &part, uint8_t reg) {
    EXPECT_TRUE(part.start(false));
    EXPECT_TRUE(part.write_byte(reg));
    EXPECT_TRUE(part.start(true));
    uint8_t value = part.read_byte(false);
    part.stop();
    return value;
  }
  void write_register(Accelerometer &part, uint8_t reg, uint8_t value) {
    EXPECT_TRUE(part.start(false));
    EXPECT_TRUE(part.write_byte(reg));
    EXPECT_TRUE(part.write_byte(value));
    part.stop();
  }
  std::array<uint8_t, 6> output_bytes(Accelerometer &part) {
    std::array<uint8_t, 6> bytes{};
    for (uint8_t i = 0; i < 6; ++i) bytes[i] = read_register(part, static_cast<uint8_t>(Accelerometer::kOutXLowRegister + i));
    return bytes;
  }

  Clock clock;
  Log log{clock};
};

TEST_F(AccelerometerTest, IdentityIsConfigurableAndReadOnly) {
  ScriptedSource still{Acceleration{0, 0, 1}};
  Accelerometer part{clock, log, still};
  EXPECT_EQ(part.address(), 0x6A);
  EXPECT_EQ(read_register(part, 0x0F), 0x22);
  part.set_identity(0x6A);
  EXPECT_EQ(read_register(part, 0x0F), 0x6A);
  write_register(part, 0x0F, 0x22);
  EXPECT_EQ(read_register(part, 0x0F), 0x6A);
  ASSERT_EQ(log.count(), 1u);
  EXPECT_NE(log.warnings()[0].find("read-only register 0x0F"), std::string::npos);
}

TEST_F(AccelerometerTest, NotAcknowledgingIsTheMissingSensor) {
  ScriptedSource still{Acceleration{0, 0, 1}};
  Accelerometer part{clock, log, still};
  part.acknowledge(false);
  EXPECT_FALSE(part.start(false));
  EXPECT_FALSE(part.start(true));
  part.acknowledge(true);
  EXPECT_TRUE(part.start(false));
}

TEST_F(AccelerometerTest, PoweredDownUntilTheControlWriteThenSamplesAt208Hz) {
  ScriptedSource still{Acceleration{0.5, -0.25, 1.0}};
  Accelerometer part{clock, log, still};
  clock.advance_to(kPsPerSecond);
  EXPECT_EQ(output_bytes(part), (std::array<uint8_t, 6>{}));
  EXPECT_EQ(part.samples_latched(), 0u);

  Picoseconds enabled = clock.now();
  write_register(part, Accelerometer::kControlRegister, kOdr208Hz2g);
  EXPECT_EQ(part.register_writes(Accelerometer::kControlRegister), 1u);
  EXPECT_EQ(read_register(part, Accelerometer::kControlRegister), kOdr208Hz2g);
  EXPECT_EQ(part.data_rate_hz(), 208.0);
  EXPECT_EQ(part.full_scale_g(), 2u);

  clock.advance_to(enabled + tick(1) - 1);
  EXPECT_EQ(part.output(), (std::array<int16_t, 3>{0, 0, 0})) << "first sample one period after the write";
  clock.advance_to(enabled + tick(1));
  // Little-endian two's complement at 16384 counts per g: 0x2000, 0xF000, 0x4000.
  EXPECT_EQ(output_bytes(part), (std::array<uint8_t, 6>{0x00, 0x20, 0x00, 0xF0, 0x00, 0x40}));

  clock.advance_to(enabled + kPsPerSecond);
  EXPECT_EQ(part.samples_latched(), 208u);
  EXPECT_EQ(still.samples_taken, 208u);
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(AccelerometerTest, CountsRoundAndSaturateAtTheInt16Limits) {
  struct Case {
    double g;
    uint8_t control;  // 0x50 +-2 g, 0x54 +-4 g, 0x5C +-16 g
    int16_t counts;
  };
  const std::vector<Case> cases = {
      {0.0, 0x50, 0},      {1.0 / 16384, 0x50, 1}, {-1.0 / 16384, 0x50, -1}, {0.6 / 16384, 0x50, 1},
      {1.99, 0x50, 32604}, {2.0, 0x50, 32767},     {-2.0, 0x50, -32768},     {5.0, 0x50, 32767},
      {-5.0, 0x50, -32768}, {1.0, 0x54, 8192},     {3.0, 0x54, 24576},       {-4.5, 0x54, -32768},
      {1.0, 0x5C, 2048},   {15.9, 0x5C, 32563},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.g << " g, control " << int(c.control));
    Clock local_clock;
    Log local_log{local_clock};
    ScriptedSource steady{Acceleration{c.g, 0, 0}};
    Accelerometer part{local_clock, local_log, steady};
    write_register(part, Accelerometer::kControlRegister, c.control);
    local_clock.advance_to(kPsPerSecond);
    EXPECT_EQ(part.output()[0], c.counts);
  }
}

TEST_F(AccelerometerTest, SaturateAndFreezeOptions) {
  double g = 0.1;
  ScriptedSource moving{[&g](Picoseconds) { return Acceleration{g, -g, 0.0}; }};
  Accelerometer part{clock, log, moving};
  write_register(part, Accelerometer::kControlRegister, kOdr208Hz2g);
  clock.advance_to(tick(10));
  EXPECT_EQ(part.output()[0], 1638);

  part.saturate(true);
  clock.advance_to(tick(11));
  EXPECT_EQ(part.output(), (std::array<int16_t, 3>{32767, -32768, 32767}));
  part.saturate(false);

  part.freeze(true);
  g = 0.2;
  uint64_t latched = part.samples_latched();
  clock.advance_to(tick(20));
  EXPECT_EQ(part.output()[0], 32767) << "frozen output keeps the last sample";
  EXPECT_EQ(part.samples_latched(), latched);
  part.freeze(false);
  clock.advance_to(tick(21));
  EXPECT_EQ(part.output()[0], 3277);
}

TEST_F(AccelerometerTest, SeparateByteReadsCanStraddleARefresh) {
  // X steps from 0x01FF to 0x0200 at the second tick: without block-data-update, a low byte read
  // before it and a high byte read after it assemble 0x02FF, as on the real part.
  ScriptedSource step{[](Picoseconds t) { return Acceleration{(t < tick(2) ? 0x1FF : 0x200) / 16384.0, 0, 0}; }};
  Accelerometer part{clock, log, step};
  write_register(part, Accelerometer::kControlRegister, kOdr208Hz2g);
  clock.advance_to(tick(1));
  uint8_t low = read_register(part, Accelerometer::kOutXLowRegister);
  clock.advance_to(tick(2));
  uint8_t high = read_register(part, Accelerometer::kOutXLowRegister + 1);
  EXPECT_EQ(low, 0xFF);
  EXPECT_EQ(high, 0x02);
}

TEST_F(AccelerometerTest, PointerAutoIncrementsAndWritesAreCountedPerRegister) {
  ScriptedSource steady{Acceleration{0.5, -0.25, 1.0}};
  Accelerometer part{clock, log, steady};
  write_register(part, Accelerometer::kControlRegister, kOdr208Hz2g);
  clock.advance_to(tick(1));
  ASSERT_TRUE(part.start(false));
  ASSERT_TRUE(part.write_byte(Accelerometer::kOutXLowRegister));
  ASSERT_TRUE(part.start(true));
  std::vector<uint8_t> burst;
  for (int i = 0; i < 6; ++i) burst.push_back(part.read_byte(i < 5));
  part.stop();
  EXPECT_EQ(burst, (std::vector<uint8_t>{0x00, 0x20, 0x00, 0xF0, 0x00, 0x40}));

  write_register(part, Accelerometer::kControlRegister, 0x00);
  EXPECT_EQ(part.register_writes(Accelerometer::kControlRegister), 2u);
  EXPECT_EQ(part.register_writes(Accelerometer::kWhoAmIRegister), 0u);
  EXPECT_EQ(part.data_rate_hz(), 0.0);
  uint64_t latched = part.samples_latched();
  clock.advance_to(kPsPerSecond);
  EXPECT_EQ(part.samples_latched(), latched) << "powered down again";
  EXPECT_EQ(part.output()[2], 16384) << "the last sample stays readable";

  part.reset();
  EXPECT_EQ(part.register_writes(Accelerometer::kControlRegister), 0u);
  EXPECT_EQ(part.output(), (std::array<int16_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace sim::test
