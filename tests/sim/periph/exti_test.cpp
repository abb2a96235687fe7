#include "periph/exti.h"

#include "model_fixture.h"
#include "periph/gpio.h"
#include "periph/syscfg.h"

namespace sim::test {
namespace {

constexpr uint32_t kImr = 0x00, kRtsr = 0x08, kFtsr = 0x0C, kSwier = 0x10, kPr = 0x14;
constexpr uint32_t kExticr4 = 0x14;
constexpr unsigned kB1 = 13;
constexpr uint32_t kLine13 = 1u << kB1;
constexpr unsigned kExti15_10 = 40;

class ExtiTest : public ModelTest {
 protected:
  ExtiTest() {
    enable_clock(Bus::kAhb1, 0);
    enable_clock(Bus::kAhb1, 2);
    enable_clock(Bus::kApb2, Syscfg::kClockEnableBit);
    exti.connect(gpioa);
    exti.connect(gpioc);
    gpioc.set_input(kB1, true);  // the board's pull-up: B1 idle high
  }
  // What the firmware's button set-up leaves: line 13 from port C, falling edge, unmasked.
  void configure_b1(uint32_t rising, uint32_t falling) {
    syscfg.write(kExticr4, 0x2u << 4, 4);
    exti.write(kRtsr, rising, 4);
    exti.write(kFtsr, falling, 4);
    exti.write(kImr, kLine13, 4);
  }
  Gpio gpioa{context, GpioPort::kA};
  Gpio gpioc{context, GpioPort::kC};
  Syscfg syscfg{context};
  Exti exti{context, syscfg};
};

TEST_F(ExtiTest, PressOfB1SetsPending13AndRaisesTheSharedLineReleaseDoesNot) {
  configure_b1(0, kLine13);
  EXPECT_EQ(syscfg.read(kExticr4, 4), 0x0020u);
  gpioc.set_input(kB1, false);  // press
  EXPECT_EQ(exti.read(kPr, 4), kLine13);
  EXPECT_TRUE(irq.level(kExti15_10));
  exti.write(kPr, kLine13, 4);  // nothing in the firmware does this; the test checks rc_w1
  EXPECT_EQ(exti.read(kPr, 4), 0u);
  EXPECT_FALSE(irq.level(kExti15_10));
  gpioc.set_input(kB1, true);  // release: a rising edge
  EXPECT_EQ(exti.read(kPr, 4), 0u);
  EXPECT_EQ(log.count(), 0u) << all_warnings();
}

TEST_F(ExtiTest, OnlySelectedEdgesOfTheRoutedUnmaskedPortBecomePending) {
  struct Case {
    const char *name;
    uint32_t rising, falling, imr;
    GpioPort port;
    bool level;  // the level the pin goes to from the opposite one
    bool pending;
  };
  const Case cases[] = {
      {"falling edge, falling trigger", 0, kLine13, kLine13, GpioPort::kC, false, true},
      {"rising edge, falling trigger", 0, kLine13, kLine13, GpioPort::kC, true, false},
      {"rising edge, rising trigger", kLine13, 0, kLine13, GpioPort::kC, true, true},
      {"both triggers, falling edge", kLine13, kLine13, kLine13, GpioPort::kC, false, true},
      {"masked line", 0, kLine13, 0, GpioPort::kC, false, false},
      {"edge on PA13, line routed to port C", 0, kLine13, kLine13, GpioPort::kA, false, false},
  };
  for (const Case &c : cases) {
    Gpio &gpio = c.port == GpioPort::kA ? gpioa : gpioc;
    configure_b1(0, 0);
    gpio.set_input(kB1, !c.level);
    exti.write(kPr, 0xFFFFFFFF & 0x0067FFFF, 4);
    exti.write(kRtsr, c.rising, 4);
    exti.write(kFtsr, c.falling, 4);
    exti.write(kImr, c.imr, 4);
    gpio.set_input(kB1, c.level);
    EXPECT_EQ(exti.read(kPr, 4), c.pending ? kLine13 : 0u) << c.name;
  }
}

TEST_F(ExtiTest, SoftwareTriggerSetsPendingOnUnmaskedLinesAndEachGroupHasItsIrq) {
  exti.write(kImr, (1u << 0) | (1u << 7), 4);
  exti.write(kSwier, (1u << 0) | (1u << 7) | (1u << 12), 4);
  EXPECT_EQ(exti.read(kPr, 4), (1u << 0) | (1u << 7));
  EXPECT_TRUE(irq.level(6));    // EXTI0
  EXPECT_TRUE(irq.level(23));   // EXTI9_5
  EXPECT_FALSE(irq.level(40));  // line 12 is masked
  exti.write(kPr, 1u << 0, 4);
  EXPECT_EQ(exti.read(kSwier, 4), (1u << 7) | (1u << 12)) << "clearing PR clears its software trigger";
  for (auto [line, number] : {std::pair{0u, 6u}, {4u, 10u}, {5u, 23u}, {9u, 23u}, {10u, 40u}, {15u, 40u}}) {
    EXPECT_EQ(Exti::irq_of_line(line), number) << line;
  }
}

TEST_F(ExtiTest, SyscfgWithItsClockOffWarnsAndKeepsTheRouting) {
  clear_bits(rcc, kRccApb2enr, 1u << Syscfg::kClockEnableBit);
  syscfg.write(kExticr4, 0x20, 4);
  EXPECT_TRUE(warned("SYSCFG: write at offset 0x00000014 with its clock off (RCC APB2ENR bit 14)"))
      << all_warnings();
  EXPECT_EQ(syscfg.exti_port(kB1), 0u);
}

}  // namespace
}  // namespace sim::test
