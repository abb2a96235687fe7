// The I2C1 model through its registers: the firmware's one-byte register read and write, flag
// deadlines, the acknowledge failure, a stuck bus and the misuse the model must report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "devices/accelerometer.h"
#include "i2c_bench.h"
#include "scripted_source.h"

namespace sim::test {
namespace {

constexpr Picoseconds kUs = kPsPerUs;
constexpr Picoseconds kByteTime = 90 * kUs;  // 9 SCL periods of 10 us
constexpr Picoseconds kStartTime = 5 * kUs;  // hold after SDA falls
constexpr Picoseconds kRestartTime = 10 * kUs;
constexpr Picoseconds kStopTime = 5 * kUs;

class I2cTest : public ::testing::Test {
 protected:
  I2cTest() {
    bench.i2c.attach(sensor);
    bench.clock.advance_to(kPsPerMs);
    bench.configure_100khz();
  }

  // Reads SR1 one step before `deadline` (flag still clear, and the CPU is told to skip ahead)
  // and at it (flag set, no skip).
  void expect_sr1_flag_at(uint32_t flag, Picoseconds deadline) {
    bench.clock.advance_to(deadline - 1);
    EXPECT_EQ(bench.read(reg::kSr1) & flag, 0u) << "flag " << flag << " early";
    EXPECT_TRUE(bench.clock.take_skip_request()) << "no skip requested while waiting for flag " << flag;
    bench.clock.advance_to(deadline);
    EXPECT_NE(bench.read(reg::kSr1) & flag, 0u) << "flag " << flag << " late";
    EXPECT_FALSE(bench.clock.take_skip_request());
  }

  I2cBench bench;
  ScriptedSource still{Acceleration{0.0, 0.0, 1.0}};
  Accelerometer sensor{bench.clock, bench.log, still};
};

TEST_F(I2cTest, RegistersComeOutOfResetAsTheManualSays) {
  I2cBench fresh;
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"CR1", 0}, {"CR2", 0}, {"OAR1", 0}, {"OAR2", 0}, {"DR", 0}, {"SR1", 0},
      {"SR2", 0}, {"CCR", 0}, {"TRISE", 2}, {"FLTR", 0}};
  EXPECT_EQ(fresh.i2c.registers(), expected);
  EXPECT_EQ(fresh.i2c.base(), 0x40005400u);
  EXPECT_EQ(fresh.i2c.name(), "I2C1");
}

TEST_F(I2cTest, OneByteReadReturnsTheIdentityWithTheFirmwaresSequence) {
  uint8_t identity = 0;
  ASSERT_EQ(bench.mem_read_byte(0xD5, 0x0F, identity), Outcome::kOk);
  EXPECT_EQ(identity, 0x22);
  ASSERT_TRUE(bench.bus_free());
  EXPECT_EQ(bench.read(reg::kSr2) & (bit::kMsl | bit::kBusy | bit::kTra), 0u);
  EXPECT_EQ(bench.log.count(), 0u) << bench.log.warnings().front();

  using Kind = I2cBusEvent::Kind;
  struct Expected {
    Kind kind;
    uint8_t byte;
    bool acknowledged;
  };
  const std::vector<Expected> expected = {{Kind::kStart, 0, false},         {Kind::kAddress, 0xD4, true},
                                          {Kind::kByte, 0x0F, true},        {Kind::kRepeatedStart, 0, false},
                                          {Kind::kAddress, 0xD5, true},     {Kind::kByte, 0x22, false},
                                          {Kind::kStop, 0, false}};
  ASSERT_EQ(bench.wire.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(bench.wire[i].kind, expected[i].kind) << "event " << i;
    EXPECT_EQ(bench.wire[i].byte, expected[i].byte) << "event " << i;
    EXPECT_EQ(bench.wire[i].acknowledged, expected[i].acknowledged) << "event " << i;
  }
  // Four bytes and four conditions: the transaction's length on a 100 kHz bus.
  Picoseconds on_wire = bench.wire.back().time - bench.wire.front().time;
  EXPECT_EQ(on_wire, kByteTime * 4 + kRestartTime + kStopTime);
}

TEST_F(I2cTest, FlagsOfAOneByteReadRiseAtTheirDeadlines) {
  Picoseconds t = bench.clock.now();
  bench.set(reg::kCr1, bit::kAck);
  bench.set(reg::kCr1, bit::kStart);
  EXPECT_NE(bench.read(reg::kSr2) & bit::kBusy, 0u) << "BUSY once the START is under way";
  expect_sr1_flag_at(bit::kSb, t + kStartTime);  // EV5
  EXPECT_NE(bench.read(reg::kSr2) & bit::kMsl, 0u);

  t = bench.clock.now();
  bench.write(reg::kDr, 0xD4);
  EXPECT_EQ(bench.read(reg::kSr1) & bit::kSb, 0u) << "SR1 read then DR write clears SB";
  expect_sr1_flag_at(bit::kAddr, t + kByteTime);  // EV6
  EXPECT_NE(bench.read(reg::kSr1) & bit::kTxe, 0u) << "transmitter: DR free with ADDR";
  bench.clear_addr();
  EXPECT_EQ(bench.read(reg::kSr1) & bit::kAddr, 0u);
  EXPECT_NE(bench.read(reg::kSr2) & bit::kTra, 0u);

  t = bench.clock.now();
  bench.write(reg::kDr, 0x0F);  // EV8_1: straight into the shift register
  EXPECT_NE(bench.read(reg::kSr1) & bit::kTxe, 0u);
  bench.set(reg::kCr1, bit::kStart);  // repeated START, after the byte on the wire
  expect_sr1_flag_at(bit::kSb, t + kByteTime + kRestartTime);

  t = bench.clock.now();
  (void)bench.read(reg::kSr1);
  bench.write(reg::kDr, 0xD5);
  expect_sr1_flag_at(bit::kAddr, t + kByteTime);
  EXPECT_EQ(bench.read(reg::kSr1) & bit::kTxe, 0u) << "receiver: no TxE";

  bench.clear(reg::kCr1, bit::kAck);
  bench.clear_addr();
  EXPECT_EQ(bench.read(reg::kSr2) & bit::kTra, 0u);
  t = bench.clock.now();
  bench.set(reg::kCr1, bit::kStop);
  expect_sr1_flag_at(bit::kRxne, t + kByteTime);
  EXPECT_EQ(bench.read(reg::kDr), 0x22u);
  EXPECT_EQ(bench.read(reg::kSr1) & bit::kRxne, 0u) << "DR read clears RXNE";

  bench.clock.advance_to(t + kByteTime + kStopTime - 1);
  EXPECT_NE(bench.read(reg::kSr2) & bit::kBusy, 0u);
  EXPECT_TRUE(bench.clock.take_skip_request());
  bench.clock.advance_to(t + kByteTime + kStopTime);
  EXPECT_EQ(bench.read(reg::kSr2) & (bit::kBusy | bit::kMsl), 0u);
  EXPECT_EQ(bench.read(reg::kCr1) & (bit::kStart | bit::kStop), 0u) << "hardware clears START and STOP";
  EXPECT_EQ(bench.log.count(), 0u) << bench.log.warnings().front();
}

TEST_F(I2cTest, OneByteWriteReachesTheRegisterAndEndsWithBtfThenStop) {
  ASSERT_EQ(bench.mem_write_byte(0xD4, Accelerometer::kControlRegister, 0x50), Outcome::kOk);
  EXPECT_NE(bench.read(reg::kSr1) & bit::kBtf, 0u) << "BTF is what the STOP waited for";
  ASSERT_TRUE(bench.bus_free());
  EXPECT_EQ(sensor.register_writes(Accelerometer::kControlRegister), 1u);
  EXPECT_EQ(sensor.data_rate_hz(), 208.0);
  EXPECT_EQ(bench.read(reg::kSr1) & (bit::kBtf | bit::kTxe), 0u) << "STOP clears TxE and BTF";

  std::vector<uint8_t> bytes;
  for (const I2cBusEvent &e : bench.wire) {
    if (e.kind == I2cBusEvent::Kind::kByte) bytes.push_back(e.byte);
  }
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x10, 0x50}));
  // START, address and two bytes back to back (the data byte waited in DR), STOP.
  EXPECT_EQ(bench.wire.back().time - bench.wire.front().time, 3 * kByteTime + kStopTime);
  EXPECT_EQ(bench.log.count(), 0u) << bench.log.warnings().front();
}

TEST_F(I2cTest, UnansweredAddressGivesAfAndTheBusStaysTakenUntilStop) {
  struct Case {
    const char *name;
    uint8_t device;
    bool sensor_answers;
  };
  for (const Case &c : {Case{"nobody at the address", 0xA0, true}, Case{"sensor does not acknowledge", 0xD4, false}}) {
    SCOPED_TRACE(c.name);
    sensor.acknowledge(c.sensor_answers);
    bench.wire.clear();
    bench.set(reg::kCr1, bit::kStart);
    ASSERT_TRUE(bench.wait_sr1(bit::kSb));
    bench.write(reg::kDr, c.device);
    ASSERT_TRUE(bench.wait_until([&] { return (bench.read(reg::kSr1) & bit::kAf) != 0; }));
    EXPECT_EQ(bench.read(reg::kSr1) & bit::kAddr, 0u);
    bench.clock.advance_to(bench.clock.now() + kPsPerMs);
    EXPECT_NE(bench.read(reg::kSr2) & (bit::kBusy | bit::kMsl), 0u) << "held until STOP";
    ASSERT_FALSE(bench.wire.empty());
    EXPECT_FALSE(bench.wire.back().acknowledged);

    EXPECT_EQ(bench.acknowledge_failure(), Outcome::kAcknowledgeFailure);
    EXPECT_EQ(bench.read(reg::kSr1) & bit::kAf, 0u) << "AF is rc_w0";
    ASSERT_TRUE(bench.bus_free());
    EXPECT_EQ(bench.wire.back().kind, I2cBusEvent::Kind::kStop);
  }
  // The next transaction runs normally.
  sensor.acknowledge(true);
  uint8_t identity = 0;
  EXPECT_EQ(bench.mem_read_byte(0xD5, 0x0F, identity), Outcome::kOk);
  EXPECT_EQ(identity, 0x22);
  EXPECT_EQ(sensor.register_writes(Accelerometer::kControlRegister), 0u);
  EXPECT_EQ(bench.log.count(), 0u) << bench.log.warnings().front();
}

TEST_F(I2cTest, NackedReadLeavesTheFirmwaresDestinationAlone) {
  sensor.acknowledge(false);
  uint8_t destination = 0x5A;
  EXPECT_EQ(bench.mem_read_byte(0xD5, 0x0F, destination), Outcome::kAcknowledgeFailure);
  EXPECT_EQ(destination, 0x5A);
  EXPECT_TRUE(bench.bus_free());
}

TEST_F(I2cTest, StuckBusKeepsBusySetAndNeverProducesSb) {
  bench.i2c.set_stuck_bus(true);
  EXPECT_NE(bench.read(reg::kSr2) & bit::kBusy, 0u);
  EXPECT_TRUE(bench.clock.take_skip_request()) << "polling BUSY on a stuck bus waits on the wire";
  uint8_t data = 0;
  EXPECT_EQ(bench.mem_read_byte(0xD5, 0x0F, data), Outcome::kBusy);

  bench.set(reg::kCr1, bit::kStart);
  EXPECT_FALSE(bench.wait_until([&] { return (bench.read(reg::kSr1) & bit::kSb) != 0; }, 30 * kPsPerMs));
  EXPECT_TRUE(bench.wire.empty());

  Picoseconds released = bench.clock.now();
  bench.i2c.set_stuck_bus(false);
  ASSERT_TRUE(bench.wait_sr1(bit::kSb)) << "the waiting START goes out once the line is released";
  EXPECT_EQ(bench.wire.front().time, released + kStartTime);
}

TEST_F(I2cTest, LineStuckDuringATransferLosesArbitration) {
  bench.set(reg::kCr1, bit::kStart);
  ASSERT_TRUE(bench.wait_sr1(bit::kSb));
  bench.write(reg::kDr, 0xD4);
  bench.i2c.set_stuck_bus(true);
  EXPECT_NE(bench.read(reg::kSr1) & bit::kArlo, 0u);
  EXPECT_EQ(bench.read(reg::kSr2), bit::kBusy) << "slave mode, bus still held by the line";
  bench.clock.advance_to(bench.clock.now() + kPsPerMs);
  EXPECT_EQ(bench.read(reg::kSr1) & bit::kAddr, 0u);
}

TEST_F(I2cTest, ReceiverStretchesWithBtfWhenDrIsNotReadAndNacksTheLastByte) {
  ASSERT_EQ(bench.mem_write_byte(0xD4, Accelerometer::kControlRegister, 0x50), Outcome::kOk);
  bench.clock.advance_to(bench.clock.now() + 10 * kPsPerMs);  // a sample latched: Z = 1 g = 0x4000
  bench.wire.clear();
  bench.set(reg::kCr1, bit::kAck);
  ASSERT_EQ(bench.send_register_address(0xD4, 0x2B), Outcome::kOk);  // Y high, Z low, Z high
  bench.set(reg::kCr1, bit::kStart);
  ASSERT_TRUE(bench.wait_sr1(bit::kSb));
  bench.write(reg::kDr, 0xD5);
  ASSERT_TRUE(bench.wait_sr1(bit::kAddr));
  bench.clear_addr();  // ACK stays on: bytes keep coming until DR and the shift register are full
  bench.clock.advance_to(bench.clock.now() + 10 * kByteTime);
  EXPECT_EQ(bench.read(reg::kSr1) & (bit::kRxne | bit::kBtf), bit::kRxne | bit::kBtf);
  auto bytes_received = [&] {
    std::vector<std::pair<uint8_t, bool>> received;
    for (const I2cBusEvent &e : bench.wire) {
      if (e.kind == I2cBusEvent::Kind::kByte && e.read) received.emplace_back(e.byte, e.acknowledged);
    }
    return received;
  };
  EXPECT_EQ(bytes_received().size(), 2u) << "two bytes, then SCL held";

  // The manual's ending of a longer read: with BTF, clear ACK, read DR (the last byte begins and
  // will be NACKed), STOP, read DR, wait RXNE, read DR.
  bench.clear(reg::kCr1, bit::kAck);
  EXPECT_EQ(bench.read(reg::kDr), 0x00u);
  bench.set(reg::kCr1, bit::kStop);
  EXPECT_EQ(bench.read(reg::kDr), 0x00u);
  ASSERT_TRUE(bench.wait_sr1(bit::kRxne));
  EXPECT_EQ(bench.read(reg::kDr), 0x40u);
  ASSERT_TRUE(bench.bus_free());
  EXPECT_EQ(bytes_received(), (std::vector<std::pair<uint8_t, bool>>{{0x00, true}, {0x00, true}, {0x40, false}}));
  EXPECT_EQ(bench.log.count(), 0u) << bench.log.warnings().front();
}

// With POS, ACK decides for the byte after the one it would decide for without: whether it is
// cleared while ADDR is still set or while the first byte arrives, the first byte is
// acknowledged and the second is not.
TEST(I2cPos, AckClearedAroundAddrAppliesToTheSecondByte) {
  struct Case {
    const char *name;
    bool clear_ack_before_addr;
  };
  for (const Case &c : {Case{"ACK cleared while ADDR is set", true}, Case{"ACK cleared after ADDR", false}}) {
    SCOPED_TRACE(c.name);
    I2cBench bench;
    ScriptedSource still{Acceleration{0.0, 0.0, 1.0}};
    Accelerometer sensor{bench.clock, bench.log, still};
    bench.i2c.attach(sensor);
    bench.clock.advance_to(kPsPerMs);
    bench.configure_100khz();
    bench.set(reg::kCr1, bit::kAck | bit::kPos);
    ASSERT_EQ(bench.send_register_address(0xD4, Accelerometer::kWhoAmIRegister), Outcome::kOk);
    bench.set(reg::kCr1, bit::kStart);
    ASSERT_TRUE(bench.wait_sr1(bit::kSb));
    bench.write(reg::kDr, 0xD5);
    ASSERT_TRUE(bench.wait_sr1(bit::kAddr));
    if (c.clear_ack_before_addr) bench.clear(reg::kCr1, bit::kAck);
    bench.clear_addr();
    if (!c.clear_ack_before_addr) bench.clear(reg::kCr1, bit::kAck);
    ASSERT_TRUE(bench.wait_sr1(bit::kBtf));
    bench.set(reg::kCr1, bit::kStop);
    EXPECT_EQ(bench.read(reg::kDr), 0x22u);
    (void)bench.read(reg::kDr);
    ASSERT_TRUE(bench.bus_free());
    std::vector<bool> acks;
    for (const I2cBusEvent &e : bench.wire) {
      if (e.kind == I2cBusEvent::Kind::kByte && e.read) acks.push_back(e.acknowledged);
    }
    EXPECT_EQ(acks, (std::vector<bool>{true, false}));
    EXPECT_EQ(bench.log.count(), 0u) << bench.log.warnings().front();
  }
}

TEST_F(I2cTest, InterruptLinesFollowFlagsAndEnables) {
  bench.write(reg::kCr2, 42 | bit::kItevten | bit::kIterren);
  bench.set(reg::kCr1, bit::kStart);
  EXPECT_FALSE(bench.irq.level[I2c::kEventIrq]);
  ASSERT_TRUE(bench.wait_sr1(bit::kSb));
  EXPECT_TRUE(bench.irq.level[I2c::kEventIrq]) << "SB with ITEVTEN";
  bench.write(reg::kDr, 0xA0);  // nobody there
  EXPECT_FALSE(bench.irq.level[I2c::kEventIrq]);
  ASSERT_TRUE(bench.wait_until([&] { return (bench.read(reg::kSr1) & bit::kAf) != 0; }));
  EXPECT_TRUE(bench.irq.level[I2c::kErrorIrq]) << "AF with ITERREN";
  bench.write(reg::kSr1, ~bit::kAf);
  EXPECT_FALSE(bench.irq.level[I2c::kErrorIrq]);
}

TEST_F(I2cTest, SclPeriodFollowsCcrAndPclk1) {
  struct Case {
    uint32_t pclk1, ccr;
    Picoseconds period, high;
  };
  // Standard mode 1:1, fast mode 1:2, fast mode with DUTY 9:16.
  for (const Case &c : {Case{42000000, 210, 10 * kUs, 5 * kUs}, Case{16000000, 80, 10 * kUs, 5 * kUs},
                        Case{42000000, 0x8000 | 35, 2500 * kPsPerNs, 833333}, Case{42000000, 0xC000 | 4, 2380952, 857142}}) {
    I2cBench b;
    b.clocks.pclk1 = c.pclk1;
    b.write(reg::kCcr, c.ccr);
    EXPECT_EQ(b.i2c.scl_period(), c.period) << "CCR " << c.ccr << " at " << c.pclk1;
    EXPECT_EQ(b.i2c.scl_high_time(), c.high) << "CCR " << c.ccr << " at " << c.pclk1;
  }
}

TEST(I2cMisuse, TimingRegistersWrittenWhileEnabledAreKeptAndReported) {
  I2cBench b;
  b.configure_100khz();
  struct Case {
    uint32_t offset, value;
    const char *name;
  };
  for (const Case &c : {Case{reg::kCcr, 105, "CCR"}, Case{reg::kTrise, 22, "TRISE"}, Case{reg::kFltr, 0x10, "FLTR"}}) {
    b.write(c.offset, c.value);
    EXPECT_EQ(b.read(c.offset), c.value) << c.name;
    EXPECT_TRUE(b.warned(std::string(c.name) + " written while PE is set: kept")) << c.name;
  }
  EXPECT_EQ(b.i2c.scl_period(), 5 * kUs) << "the bus runs at the new rate: 200 kHz";
}

TEST(I2cMisuse, IsReportedWithAClearWarning) {
  struct Case {
    const char *name;
    std::function<void(I2cBench &)> misuse;
    const char *warning;
  };
  auto start_and_wait_sb = [](I2cBench &b) {
    b.configure_100khz();
    b.set(reg::kCr1, bit::kStart);
    ASSERT_TRUE(b.wait_sr1(bit::kSb));
  };
  auto address_acknowledged = [start_and_wait_sb](I2cBench &b) {
    start_and_wait_sb(b);
    b.write(reg::kDr, 0xD4);
    ASSERT_TRUE(b.wait_sr1(bit::kAddr));
  };
  const std::vector<Case> cases = {
      {"register access without the clock",
       [](I2cBench &b) { b.clocks.i2c1_clocked = false; b.write(reg::kCr2, 42); }, "clock off (RCC APB1ENR bit 21)"},
      {"DR written outside a transmission", [](I2cBench &b) { b.configure_100khz(); b.write(reg::kDr, 0x55); },
       "when TxE is not set"},
      {"DR written while the previous byte still waits",
       [address_acknowledged](I2cBench &b) {
         address_acknowledged(b);
         b.clear_addr();
         b.write(reg::kDr, 1);
         b.write(reg::kDr, 2);
         b.write(reg::kDr, 3);
       },
       "DR written while TxE is clear"},
      {"FREQ not PCLK1 in MHz",
       [](I2cBench &b) { b.write(reg::kCr2, 16); b.write(reg::kCcr, 80); b.write(reg::kTrise, 17); b.write(reg::kCr1, bit::kPe); },
       "CR2 FREQ is 16 but PCLK1 runs at 42 MHz"},
      {"CCR below 4 in standard mode",
       [](I2cBench &b) { b.write(reg::kCr2, 42); b.write(reg::kCcr, 3); b.write(reg::kTrise, 43); b.write(reg::kCr1, bit::kPe); },
       "below the 4 that standard mode requires"},
      {"TRISE above the standard-mode rise time",
       [](I2cBench &b) { b.write(reg::kCr2, 42); b.write(reg::kCcr, 210); b.write(reg::kTrise, 60); b.write(reg::kCr1, bit::kPe); },
       "TRISE is 60, above the 43"},
      {"PE cleared mid-transfer", [start_and_wait_sb](I2cBench &b) { start_and_wait_sb(b); b.clear(reg::kCr1, bit::kPe); },
       "PE cleared during a transfer"},
      {"reserved bit set", [](I2cBench &b) { b.write(reg::kCr1, 1u << 14); }, "reserved bits"},
      {"SR2 read without SR1 first",
       [](I2cBench &b) {
         b.configure_100khz();
         b.set(reg::kCr1, bit::kStart);
         b.clock.advance_to(b.clock.now() + kPsPerMs);
         (void)b.read(reg::kSr1);
         b.write(reg::kDr, 0xD4);
         b.clock.advance_to(b.clock.now() + kPsPerMs);  // ADDR set, SR1 not read since
         (void)b.read(reg::kSr2);
       },
       "SR2 read while ADDR is set, without the SR1 read"},
      {"address written without reading SR1 at SB",
       [](I2cBench &b) {
         b.configure_100khz();
         b.set(reg::kCr1, bit::kStart);
         b.clock.advance_to(b.clock.now() + kPsPerMs);
         b.write(reg::kDr, 0xD4);
       },
       "without the SR1 read that must come first: the address is not sent"},
      {"CCR written while enabled", [](I2cBench &b) { b.configure_100khz(); b.write(reg::kCcr, 100); },
       "CCR written while PE is set"},
      {"last byte of a read acknowledged",
       [start_and_wait_sb](I2cBench &b) {
         start_and_wait_sb(b);
         b.set(reg::kCr1, bit::kAck);
         b.write(reg::kDr, 0xD5);
         ASSERT_TRUE(b.wait_sr1(bit::kAddr));
         b.clear_addr();  // ACK still on
         b.set(reg::kCr1, bit::kStop);
         b.clock.advance_to(b.clock.now() + kPsPerMs);
       },
       "byte received with ACK although STOP was requested"},
      {"START with the peripheral disabled", [](I2cBench &b) { b.write(reg::kCr1, bit::kStart); },
       "START set while PE is clear"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    I2cBench b;
    ScriptedSource still{Acceleration{0, 0, 1}};
    Accelerometer sensor{b.clock, b.log, still};
    b.i2c.attach(sensor);
    c.misuse(b);
    EXPECT_TRUE(b.warned(c.warning)) << (b.log.warnings().empty() ? "no warning" : b.log.warnings().front());
  }
}

TEST(I2cMisuse, AddressNotSentWithoutTheSbSequenceAndSr2WithoutSr1LeavesAddr) {
  I2cBench b;
  ScriptedSource still{Acceleration{0, 0, 1}};
  Accelerometer sensor{b.clock, b.log, still};
  b.i2c.attach(sensor);
  b.configure_100khz();
  b.set(reg::kCr1, bit::kStart);
  b.clock.advance_to(kPsPerMs);  // SB set, SR1 never read
  b.write(reg::kDr, 0xD4);
  b.clock.advance_to(2 * kPsPerMs);
  EXPECT_TRUE(b.wire.size() == 1 && b.wire[0].kind == I2cBusEvent::Kind::kStart) << "no address on the wire";

  (void)b.read(reg::kSr1);
  b.write(reg::kDr, 0xD4);
  b.clock.advance_to(3 * kPsPerMs);
  ASSERT_NE(b.dumped("SR1") & bit::kAddr, 0u);
  (void)b.read(reg::kSr2);  // no SR1 read since ADDR rose
  EXPECT_NE(b.dumped("SR1") & bit::kAddr, 0u);
  b.clear_addr();
  EXPECT_EQ(b.dumped("SR1") & bit::kAddr, 0u);
}

TEST(I2cTargets, TwoAtOneAddressAreRefused) {
  I2cBench b;
  ScriptedSource still{Acceleration{0, 0, 1}};
  Accelerometer first{b.clock, b.log, still};
  Accelerometer second{b.clock, b.log, still};
  b.i2c.attach(first);
  EXPECT_THROW(b.i2c.attach(second), std::invalid_argument);
}

TEST(I2cReset, SwrstReturnsEveryRegisterToItsResetValue) {
  I2cBench b;
  b.configure_100khz();
  b.set(reg::kCr1, bit::kStart);
  b.set(reg::kCr1, bit::kSwrst);
  b.clear(reg::kCr1, bit::kSwrst);
  I2cBench fresh;
  EXPECT_EQ(b.i2c.registers(), fresh.i2c.registers());
  b.clock.advance_to(kPsPerMs);
  EXPECT_TRUE(b.wire.empty()) << "the START was abandoned";
}

}  // namespace
}  // namespace sim::test
