#include "periph/gpio.h"

#include <stdexcept>
#include <tuple>
#include <vector>

#include "model_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kModer = 0x00, kOtyper = 0x04, kOspeedr = 0x08, kPupdr = 0x0C, kIdr = 0x10, kOdr = 0x14,
                   kBsrr = 0x18, kLckr = 0x1C, kAfrl = 0x20;

class GpioTest : public ModelTest {
 protected:
  GpioTest() {
    for (unsigned bit : {0u, 1u, 2u, 3u, 4u, 7u}) enable_clock(Bus::kAhb1, bit);
  }
  Gpio gpioa{context, GpioPort::kA};
  Gpio gpiob{context, GpioPort::kB};
  Gpio gpioc{context, GpioPort::kC};
  Gpio gpiod{context, GpioPort::kD};
  Gpio gpioe{context, GpioPort::kE};
  Gpio gpioh{context, GpioPort::kH};
};

TEST_F(GpioTest, EachPortComesOutOfResetWithItsOwnDebugPins) {
  struct Case {
    Gpio &port;
    const char *name;
    uint32_t base, moder, ospeedr, pupdr;
  };
  for (const Case &c : {Case{gpioa, "GPIOA", 0x40020000, 0xA8000000, 0x0C000000, 0x64000000},
                        Case{gpiob, "GPIOB", 0x40020400, 0x00000280, 0x000000C0, 0x00000100},
                        Case{gpioc, "GPIOC", 0x40020800, 0, 0, 0}, Case{gpiod, "GPIOD", 0x40020C00, 0, 0, 0},
                        Case{gpioe, "GPIOE", 0x40021000, 0, 0, 0}, Case{gpioh, "GPIOH", 0x40021C00, 0, 0, 0}}) {
    c.port.write(kModer, 0x55555555, 4);  // the reset must undo this
    c.port.reset();
    EXPECT_EQ(c.port.name(), c.name);
    EXPECT_EQ(c.port.base(), c.base);
    EXPECT_EQ(c.port.read(kModer, 4), c.moder) << c.name;
    EXPECT_EQ(c.port.read(kOspeedr, 4), c.ospeedr) << c.name;
    EXPECT_EQ(c.port.read(kPupdr, 4), c.pupdr) << c.name;
    for (uint32_t offset : {kOtyper, kOdr, kBsrr, kLckr, kAfrl, 0x24u}) EXPECT_EQ(c.port.read(offset, 4), 0u);
  }
  // Pulled-up debug inputs read high, floating pins low.
  EXPECT_EQ(gpioa.read(kIdr, 4), (1u << 13) | (1u << 15));
  EXPECT_EQ(gpiob.read(kIdr, 4), 1u << 4);
  EXPECT_EQ(log.count(), 0u) << all_warnings();
}

TEST_F(GpioTest, BsrrSetsAndResetsWithSetWinning) {
  gpioa.write(kOdr, 0x00F0, 4);
  struct Case {
    uint32_t bsrr, width, offset, odr_after;
  };
  for (const Case &c : {Case{0x00000001, 4, kBsrr, 0x00F1}, Case{0x00100000, 4, kBsrr, 0x00E1},
                        Case{0x00020002, 4, kBsrr, 0x00E3},  // set and reset of pin 1: set wins
                        Case{0x0080, 2, kBsrr + 2, 0x0063},  // halfword to the reset half
                        Case{0x08, 1, kBsrr + 1, 0x0863}}) {
    gpioa.write(c.offset, c.bsrr, c.width);
    EXPECT_EQ(gpioa.read(kOdr, 4), c.odr_after) << std::hex << c.bsrr;
    EXPECT_EQ(gpioa.read(kBsrr, 4), 0u) << "BSRR is write-only";
  }
}

TEST_F(GpioTest, LedTogglesAreCountedAndReportedWithTheirTimes) {
  std::vector<std::tuple<unsigned, bool, Picoseconds>> changes;
  gpioa.add_pin_observer([&](unsigned pin, bool level, Picoseconds when) { changes.emplace_back(pin, level, when); });
  gpioa.write(kBsrr, 1u << (5 + 16), 4);  // latch low first, as the firmware does
  set_bits(gpioa, kModer, 1u << 10);      // PA5 output
  EXPECT_EQ(gpioa.toggle_count(5), 0u) << "PA5 never drives high during set-up";
  for (int i = 0; i < 3; ++i) {
    clock.advance_to(clock.now() + kPsPerUs);
    bool high = (gpioa.read(kOdr, 4) >> 5) & 1u;
    gpioa.write(kBsrr, high ? 1u << (5 + 16) : 1u << 5, 4);
  }
  EXPECT_EQ(gpioa.toggle_count(5), 3u);
  EXPECT_TRUE(gpioa.pin_level(5));
  EXPECT_EQ((gpioa.read(kIdr, 4) >> 5) & 1u, 1u) << "IDR shows the driven output";
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], std::make_tuple(5u, true, 1 * kPsPerUs));
  EXPECT_EQ(changes[1], std::make_tuple(5u, false, 2 * kPsPerUs));
  EXPECT_EQ(changes[2], std::make_tuple(5u, true, 3 * kPsPerUs));
}

TEST_F(GpioTest, IdrFollowsModePullAndWhatTheBoardDrives) {
  struct Case {
    const char *name;
    uint32_t mode, otype, pull, odr;
    std::optional<bool> external;
    bool idr;
  };
  const Case cases[] = {
      {"button idle, no pull", 0, 0, 0, 0, true, true},
      {"button pressed", 0, 0, 0, 0, false, false},
      {"floating input", 0, 0, 0, 0, std::nullopt, false},
      {"pull-up input", 0, 0, 1, 0, std::nullopt, true},
      {"pull-down beaten by the board", 0, 0, 2, 0, true, true},
      {"push-pull high against the board", 1, 0, 0, 1, false, true},
      {"open drain released, bus low", 1, 1, 0, 1, false, false},
      {"open drain released, pulled up", 1, 1, 1, 1, std::nullopt, true},
      {"open drain pulling low", 1, 1, 1, 0, true, false},
      {"analog reads 0", 3, 0, 0, 0, true, false},
  };
  constexpr unsigned kPin = 13;
  for (const Case &c : cases) {
    gpioc.set_input(kPin, c.external);
    gpioc.write(kOdr, c.odr << kPin, 4);
    gpioc.write(kOtyper, c.otype << kPin, 4);
    gpioc.write(kPupdr, c.pull << (2 * kPin), 4);
    gpioc.write(kModer, c.mode << (2 * kPin), 4);
    EXPECT_EQ((gpioc.read(kIdr, 4) >> kPin) & 1u, c.idr ? 1u : 0u) << c.name;
  }
}

TEST_F(GpioTest, UnclockedPortWarnsAndIgnoresWrites) {
  clear_bits(rcc, kRccAhb1enr, 1u << 7);
  gpioh.write(kModer, 0x1, 4);
  EXPECT_TRUE(warned("GPIOH: write at offset 0x00000000 with its clock off (RCC AHB1ENR bit 7)"))
      << all_warnings();
  enable_clock(Bus::kAhb1, 7);
  EXPECT_EQ(gpioh.read(kModer, 4), 0u);
}

TEST_F(GpioTest, MisuseOfRegistersIsWarned) {
  gpioc.write(kIdr, 0xFFFF, 4);
  EXPECT_TRUE(warned("read-only register IDR"));
  gpioc.write(kOtyper, 1u << 16, 4);
  EXPECT_TRUE(warned("reserved bits 0x00010000 of OTYPER"));
  gpioc.read(0x28, 4);
  EXPECT_TRUE(warned("read of undefined offset 0x00000028"));
  gpioc.read(0x01, 2);
  EXPECT_TRUE(warned("unaligned"));
  EXPECT_THROW(gpioc.set_input(16, true), std::out_of_range);
}

TEST_F(GpioTest, LockSequenceFreezesTheLockedPinsConfiguration) {
  uint32_t pins = 1u << 5;
  gpioa.write(kLckr, (1u << 16) | pins, 4);
  gpioa.write(kLckr, pins, 4);
  gpioa.write(kLckr, (1u << 16) | pins, 4);
  gpioa.read(kLckr, 4);
  EXPECT_EQ(gpioa.read(kLckr, 4), (1u << 16) | pins);
  uint32_t moder = gpioa.read(kModer, 4);
  gpioa.write(kModer, moder | (1u << 10) | (1u << 12), 4);  // PA5 locked, PA6 free
  EXPECT_EQ(gpioa.read(kModer, 4), moder | (1u << 12));
  EXPECT_TRUE(warned("locked pins"));
}

}  // namespace
}  // namespace sim::test
