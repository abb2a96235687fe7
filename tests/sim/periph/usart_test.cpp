#include "periph/usart.h"

#include <functional>
#include <vector>

#include "model_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0C, kCr2 = 0x10;
constexpr uint32_t kTc = 1u << 6, kTxe = 1u << 7;
constexpr uint32_t kTxeie = 1u << 7;
constexpr uint32_t kFirmwareCr1 = 0x200C;  // UE, TE, RE
constexpr uint32_t kFirmwareBrr = 0x016C;  // 22.75 at 42 MHz: 115384.6 baud
constexpr Picoseconds kFrame = 86666666;   // 10 bits x 364 PCLK1 cycles at 42 MHz

// A board at 84 MHz with USART2 clocked and set up as the firmware does, the idle frame that
// enabling the transmitter sends already gone (unless `idle_frame_gone` is false).
struct UsartBoard : TestBoard {
  explicit UsartBoard(bool idle_frame_gone = true) {
    run_firmware_clock_setup();
    enable_clock(Bus::kApb1, 17);
    usart.write(kBrr, kFirmwareBrr, 4);
    usart.write(kCr1, kFirmwareCr1, 4);
    if (idle_frame_gone) clock.advance_to(clock.now() + kFrame);
  }
  uint32_t sr() { return usart.read(kSr, 4); }
  Usart usart{context};
};

class UsartTest : public ::testing::Test, public UsartBoard {};

TEST(UsartReset, RegistersHoldTheirResetValues) {
  TestBoard board;
  board.enable_clock(Bus::kApb1, 17);
  Usart usart(board.context);
  EXPECT_EQ(usart.read(kSr, 4), 0x00C0u);
  for (uint32_t offset : {kBrr, kCr1, kCr2, 0x14u, 0x18u}) EXPECT_EQ(usart.read(offset, 4), 0u) << offset;
  EXPECT_EQ(usart.name(), "USART2");
  EXPECT_EQ(usart.base(), 0x40004400u);
}

TEST_F(UsartTest, TxeAndTcComeAtTheFrameDeadlines) {
  std::vector<Usart::SentByte> seen;
  usart.on_byte([&](uint8_t value, Picoseconds when) { seen.push_back({value, when}); });
  Picoseconds t0 = clock.now();
  usart.write(kDr, 'O', 4);
  EXPECT_EQ(sr() & (kTxe | kTc), kTxe) << "first byte goes straight to the shift register";
  usart.write(kDr, 'K', 4);
  EXPECT_EQ(sr() & (kTxe | kTc), 0u);

  clock.take_skip_request();
  clock.advance_to(t0 + kFrame - 1);
  EXPECT_EQ(sr() & (kTxe | kTc), 0u);
  EXPECT_TRUE(clock.take_skip_request()) << "polling SR before the deadline lets time jump";
  EXPECT_TRUE(usart.sent().empty());

  clock.advance_to(t0 + kFrame);
  EXPECT_EQ(sr() & (kTxe | kTc), kTxe);
  clock.advance_to(t0 + 2 * kFrame - 1);
  EXPECT_EQ(sr() & kTc, 0u);
  clock.advance_to(t0 + 2 * kFrame);
  EXPECT_EQ(sr() & (kTxe | kTc), kTxe | kTc);
  clock.take_skip_request();
  sr();
  EXPECT_FALSE(clock.take_skip_request()) << "nothing to wait for once idle";

  ASSERT_EQ(usart.sent().size(), 2u);
  EXPECT_EQ(usart.sent_text(), "OK");
  EXPECT_EQ(usart.sent()[0].when, t0 + kFrame);
  EXPECT_EQ(usart.sent()[1].when, t0 + 2 * kFrame);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].value, 'K');
  EXPECT_EQ(seen[1].when, t0 + 2 * kFrame);
  EXPECT_EQ(log.count(), 0u) << all_warnings();
}

TEST(UsartIdleFrame, EnablingTheTransmitterSendsAFrameOfOnesBeforeTheFirstByte) {
  UsartBoard b(false);
  auto sr = [&b] { return b.usart.read(kSr, 4); };
  Picoseconds t0 = b.clock.now();
  b.usart.write(kDr, 'A', 4);
  EXPECT_EQ(sr() & (kTxe | kTc), kTc) << "DR waits behind the idle frame; TC keeps its reset value";
  b.clock.advance_to(t0 + kFrame - 1);
  EXPECT_EQ(sr() & kTxe, 0u);
  b.clock.advance_to(t0 + kFrame);
  EXPECT_EQ(sr() & (kTxe | kTc), kTxe) << "the byte moved into the shift register";
  EXPECT_TRUE(b.usart.sent().empty()) << "the idle frame is not a byte";
  b.clock.advance_to(t0 + 2 * kFrame);
  EXPECT_EQ(sr() & (kTxe | kTc), kTxe | kTc);
  ASSERT_EQ(b.usart.sent().size(), 1u);
  EXPECT_EQ(b.usart.sent()[0].when, t0 + 2 * kFrame);

  // A 0-then-1 pulse on TE during a frame queues a preamble after it: 'C' goes a frame later.
  Picoseconds t1 = b.clock.now();
  b.usart.write(kDr, 'B', 4);
  b.usart.write(kCr1, kFirmwareCr1 & ~0x8u, 4);
  b.usart.write(kCr1, kFirmwareCr1, 4);
  b.usart.write(kDr, 'C', 4);
  b.clock.advance_to(t1 + 4 * kFrame);
  ASSERT_EQ(b.usart.sent_text(), "ABC");
  EXPECT_EQ(b.usart.sent()[1].when, t1 + kFrame);
  EXPECT_EQ(b.usart.sent()[2].when, t1 + 3 * kFrame);
  EXPECT_EQ(b.log.count(), 0u) << b.all_warnings();
}

TEST(UsartIdleFrame, LastsElevenBitsWithNineDataBitsAndComesWithUeAsWellAsTe) {
  TestBoard b;
  b.run_firmware_clock_setup();
  b.enable_clock(Bus::kApb1, 17);
  Usart usart{b.context};
  usart.write(kBrr, kFirmwareBrr, 4);
  usart.write(kCr1, 0x100C, 4);  // M, TE, RE; UE last, as set-up code often does
  usart.write(kCr1, 0x300C, 4);
  Picoseconds t0 = b.clock.now();
  usart.write(kDr, 'M', 4);
  constexpr Picoseconds kNineBitFrame = 95333333;  // 11 bits x 364 PCLK1 cycles at 42 MHz
  b.clock.advance_to(t0 + 2 * kNineBitFrame);
  ASSERT_EQ(usart.sent().size(), 1u);
  EXPECT_EQ(usart.sent()[0].when, t0 + 2 * kNineBitFrame);
}

TEST_F(UsartTest, FrameTimeFollowsBrrOversamplingWordLengthAndStopBits) {
  struct Case {
    uint32_t cr1_extra, cr2, brr;
    Picoseconds frame;
  };
  const Case cases[] = {
      {0, 0, kFirmwareBrr, 86666666},              // 8N1
      {1u << 12, 0, kFirmwareBrr, 95333333},       // 9 data bits
      {0, 1u << 12, kFirmwareBrr, 82333333},       // 0.5 stop bit
      {0, 2u << 12, kFirmwareBrr, 95333333},       // 2 stop bits
      {0, 3u << 12, kFirmwareBrr, 91000000},       // 1.5 stop bits
      {1u << 15, 0, (45u << 4) | 5u, 86904761},    // by 8: 45 + 5/8
      {0, 0, 0x0F, 0},                             // mantissa 0: no rate
  };
  for (const Case &c : cases) {
    usart.write(kCr1, kFirmwareCr1 | c.cr1_extra, 4);
    usart.write(kCr2, c.cr2, 4);
    usart.write(kBrr, c.brr, 4);
    EXPECT_EQ(usart.frame_time().value_or(0), c.frame) << "CR1 " << c.cr1_extra << " CR2 " << c.cr2;
  }
}

TEST_F(UsartTest, FrameFormatFollowsWordLengthParityAndStopBits) {
  struct Case {
    uint32_t cr1_extra, cr2;
    unsigned data_bits;
    bool parity, odd_parity;
    unsigned stop_half_bits;
  };
  const Case cases[] = {
      {0, 0, 8, false, false, 2},                      // 8N1
      {1u << 12, 0, 9, false, false, 2},               // 9 data bits
      {1u << 10, 0, 8, true, false, 2},                // even parity in the eighth bit
      {(1u << 12) | (3u << 9), 0, 9, true, true, 2},   // 8 data bits and odd parity
      {0, 1u << 12, 8, false, false, 1},               // 0.5 stop bit
      {0, 2u << 12, 8, false, false, 4},               // 2 stop bits
      {0, 3u << 12, 8, false, false, 3},               // 1.5 stop bits
  };
  for (const Case &c : cases) {
    usart.write(kCr1, kFirmwareCr1 | c.cr1_extra, 4);
    usart.write(kCr2, c.cr2, 4);
    UartFrameFormat format = usart.frame_format();
    EXPECT_EQ(format.data_bits, c.data_bits) << "CR1 " << c.cr1_extra << " CR2 " << c.cr2;
    EXPECT_EQ(format.parity, c.parity) << "CR1 " << c.cr1_extra;
    EXPECT_EQ(format.odd_parity, c.odd_parity) << "CR1 " << c.cr1_extra;
    EXPECT_EQ(format.stop_half_bits, c.stop_half_bits) << "CR2 " << c.cr2;
  }
}

TEST_F(UsartTest, SlowerPclk1StretchesTheFrame) {
  rcc.write(0x08, (5u << 10) | 2u, 4);  // APB1 /4: 21 MHz
  EXPECT_EQ(usart.frame_time(), 2 * kFrame + 1);
}

TEST_F(UsartTest, TcClearsByWritingZeroAndDrivesTheInterruptLineWithTxe) {
  usart.write(kDr, 'x', 4);
  clock.advance_to(clock.now() + 2 * kFrame);
  EXPECT_EQ(sr() & kTc, kTc);
  usart.write(kSr, ~kTc, 4);
  EXPECT_EQ(sr() & (kTxe | kTc), kTxe);
  EXPECT_FALSE(irq.level(38));
  usart.write(kCr1, kFirmwareCr1 | kTxeie, 4);
  EXPECT_TRUE(irq.level(38));
}

TEST_F(UsartTest, HoldBusyStallsTheLineUntilReleased) {
  usart.hold_busy(true);
  usart.write(kDr, 'a', 4);
  usart.write(kDr, 'b', 4);
  clock.advance_to(kPsPerSecond);
  EXPECT_EQ(sr() & (kTxe | kTc), 0u);
  EXPECT_TRUE(usart.sent().empty());
  Picoseconds released = clock.now();
  usart.hold_busy(false);
  clock.advance_to(released + 2 * kFrame);
  EXPECT_EQ(usart.sent_text(), "ab");
  EXPECT_EQ(usart.sent()[0].when, released + kFrame);
  EXPECT_EQ(log.count(), 0u) << all_warnings();
}

TEST_F(UsartTest, ResetMidFrameDropsTheFrameAndRestoresTheFlags) {
  usart.write(kDr, 'r', 4);
  usart.write(kDr, 's', 4);
  usart.reset();
  EXPECT_EQ(sr(), 0x00C0u);
  clock.advance_to(clock.now() + 3 * kFrame);
  EXPECT_TRUE(usart.sent().empty());
}

// The receiver as the manual has it: RXNE with the byte in DR, ORE for a frame that ends while
// RXNE is set (that byte lost, DR unchanged), SR-then-DR to clear ORE and IDLE, IDLE one frame of
// quiet line after a byte, frames ignored with RE clear, and RXNEIE driving the line for both.
TEST_F(UsartTest, ReceiverSetsRxneOverrunAndIdleAsTheManualHasThem) {
  constexpr uint32_t kOre = 1u << 3, kIdle = 1u << 4, kRxne = 1u << 5, kRxneie = 1u << 5;
  usart.write(kCr1, kFirmwareCr1 | kRxneie, 4);
  Picoseconds t0 = clock.now();
  usart.receive('a');
  EXPECT_EQ(sr() & (kRxne | kOre | kIdle), kRxne);
  EXPECT_TRUE(irq.level(38));
  usart.receive('b');
  usart.receive('c');
  EXPECT_EQ(sr() & (kRxne | kOre), kRxne | kOre);
  EXPECT_EQ(usart.overruns(), 2u);
  clock.advance_to(t0 + kFrame - 1);
  EXPECT_EQ(sr() & kIdle, 0u) << "the line has not been quiet for a frame yet";
  clock.advance_to(t0 + kFrame);
  EXPECT_EQ(sr() & kIdle, kIdle);
  EXPECT_EQ(usart.read(kDr, 4), uint32_t{'a'}) << "the overrun keeps the unread byte";
  EXPECT_EQ(sr() & (kRxne | kOre | kIdle), 0u) << "reading SR then DR clears RXNE, ORE and IDLE";
  EXPECT_FALSE(irq.level(38));

  usart.receive('d');
  usart.write(kSr, 0x3FFu & ~kRxne, 4);  // RXNE is rc_w0 as well
  EXPECT_EQ(sr() & kRxne, 0u);
  usart.receive('e');
  EXPECT_EQ(usart.read(kDr, 4), uint32_t{'e'});

  usart.write(kCr1, kFirmwareCr1 & ~(1u << 2), 4);  // RE off
  usart.receive('f');
  EXPECT_EQ(sr() & (kRxne | kOre), 0u);
  EXPECT_EQ(usart.ignored_frames(), 1u);
  EXPECT_EQ(log.count(), 0u) << all_warnings();
}

TEST(UsartMisuse, IsWarnedAndNothingIsSentSilently) {
  struct Case {
    const char *name;
    std::function<void(UsartBoard &)> act;
    const char *warning;
    const char *sent;
  };
  const Case cases[] = {
      {"DR before TXE overwrites the waiting byte",
       [](UsartBoard &b) {
         for (char c : {'1', '2', '3'}) b.usart.write(kDr, static_cast<uint8_t>(c), 4);
       },
       "DR written before TXE: byte 0x00000032 overwritten by 0x00000033 and lost", "13"},
      {"UE clear",
       [](UsartBoard &b) {
         b.usart.write(kCr1, 0x000C, 4);
         b.usart.write(kDr, 'u', 4);
       },
       "with UE clear", ""},
      {"TE clear",
       [](UsartBoard &b) {
         b.usart.write(kCr1, 0x2004, 4);
         b.usart.write(kDr, 't', 4);
       },
       "with TE clear", ""},
      {"BRR 0",
       [](UsartBoard &b) {
         b.usart.write(kBrr, 0, 4);
         b.usart.write(kDr, 'z', 4);
       },
       "no baud rate (BRR 0x00000000)", ""},
      {"reserved CR1 bit", [](UsartBoard &b) { b.usart.write(kCr1, kFirmwareCr1 | (1u << 14), 4); },
       "reserved bits 0x00004000 of CR1", ""},
      {"clock off",
       [](UsartBoard &b) {
         b.clear_bits(b.rcc, kRccApb1enr, 1u << 17);
         b.usart.write(kDr, 'c', 4);
         EXPECT_EQ(b.usart.read(kSr, 4), 0u);
       },
       "with its clock off (RCC APB1ENR bit 17)", ""},
  };
  for (const Case &c : cases) {
    UsartBoard board;
    c.act(board);
    board.clock.advance_to(board.clock.now() + 10 * kFrame);
    EXPECT_TRUE(board.warned(c.warning)) << c.name << ":\n" << board.all_warnings();
    EXPECT_EQ(board.usart.sent_text(), c.sent) << c.name;
  }
}

}  // namespace
}  // namespace sim::test
