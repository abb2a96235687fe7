// NVIC and SCB through their registers: enable and pending bits, priority bytes with four
// implemented bits, the priority grouping behind VECTKEY, which exception pre-empts, a device
// line that rises again during its handler, and one warning for each misuse of the SCB.
#include <gtest/gtest.h>

#include <functional>

#include "core/clock.h"
#include "core/exception_controller.h"
#include "core/log.h"
#include "core/nvic.h"
#include "core/scb.h"

namespace sim {
namespace {

constexpr uint32_t kIser0 = 0x000, kIcer0 = 0x080, kIspr0 = 0x100, kIcpr0 = 0x180, kIpr0 = 0x300, kStir = 0xE00;
constexpr uint32_t kIcsr = 0x04, kAircr = 0x0C, kShpr3 = 0x20, kShcsr = 0x24, kCpacr = 0x88;
constexpr unsigned kIrq(unsigned n) { return exception::kFirstIrq + n; }

class NvicScbTest : public ::testing::Test {
 protected:
  NvicScbTest() : log_(clock_), nvic_(log_, exceptions_), scb_(log_, exceptions_) { log_.set_echo(false); }
  int thread() const { return exceptions_.execution_priority(false, false, 0); }

  Clock clock_;
  Log log_;
  ExceptionController exceptions_;
  Nvic nvic_;
  Scb scb_;
};

TEST_F(NvicScbTest, EnableAndPendingBitsSetAndClearThroughTheirRegisters) {
  nvic_.write(kIser0 + 4, 1u << 8, 4);  // IRQ 40, EXTI15_10
  nvic_.write(kIser0, 0x5, 4);
  EXPECT_EQ(nvic_.read(kIser0, 4), 0x5u);
  EXPECT_EQ(nvic_.read(kIcer0 + 4, 4), 1u << 8) << "ICER reads the enables too";
  nvic_.write(kIcer0, 0x1, 4);
  EXPECT_EQ(nvic_.read(kIser0, 4), 0x4u);
  EXPECT_TRUE(exceptions_.enabled(kIrq(40)));

  nvic_.write(kIspr0, 0x6, 4);
  nvic_.write(kStir, 40, 4);
  EXPECT_EQ(nvic_.read(kIspr0, 4), 0x6u);
  EXPECT_TRUE(exceptions_.pending(kIrq(40)));
  nvic_.write(kIcpr0, 0x2, 4);
  EXPECT_EQ(nvic_.read(kIcpr0, 4), 0x4u);
  nvic_.write(kIser0 + 8, 0xFFFFFFFF, 4);  // IRQs 64..95: only 64..84 exist
  EXPECT_EQ(nvic_.read(kIser0 + 8, 4), 0x001FFFFFu);
  EXPECT_EQ(log_.count(), 0u);
}

TEST_F(NvicScbTest, PriorityBytesKeepTheFourImplementedBits) {
  nvic_.write(kIpr0 + 1, 0xFF, 1);  // IRQ 1 by byte
  nvic_.write(kIpr0 + 4, 0x12345678, 4);
  EXPECT_EQ(nvic_.read(kIpr0, 4), 0x0000F000u);
  EXPECT_EQ(nvic_.read(kIpr0 + 4, 4), 0x10305070u);
  scb_.write(kShpr3 + 3, 0x47, 1);  // SysTick
  EXPECT_EQ(exceptions_.priority(exception::kSysTick), 0x40);
  EXPECT_EQ(scb_.read(kShpr3, 4), 0x40000000u);
  EXPECT_EQ(exceptions_.priority(exception::kHardFault), -1);
}

TEST_F(NvicScbTest, AircrNeedsVectkeyAndSetsTheGrouping) {
  scb_.write(kAircr, 0x00000300, 4);
  EXPECT_EQ(exceptions_.priority_grouping(), 0u);
  EXPECT_EQ(log_.count(), 1u) << "a write without the key is a misuse";
  scb_.write(kAircr, 0x05FA0300, 4);  // NVIC_PRIORITYGROUP_4
  EXPECT_EQ(exceptions_.priority_grouping(), 3u);
  EXPECT_EQ(scb_.read(kAircr, 4), 0xFA050300u);
}

TEST_F(NvicScbTest, OnlyAHigherGroupPriorityPreempts) {
  // Grouping 5: bits 7:6 pre-empt, bits 5:4 only order the pending exceptions.
  scb_.write(kAircr, 0x05FA0500, 4);
  nvic_.write(kIser0, 0x7, 4);
  nvic_.write(kIpr0, 0x00608040, 4);  // IRQ0 0x40, IRQ1 0x80, IRQ2 0x60
  nvic_.write(kIspr0, 0x7, 4);
  EXPECT_EQ(exceptions_.next_to_take(thread()), kIrq(0));
  EXPECT_EQ((scb_.read(kIcsr, 4) >> 12) & 0x1FF, kIrq(0)) << "VECTPENDING";

  exceptions_.activate(kIrq(0));  // running at group 0x40
  EXPECT_EQ(exceptions_.next_to_take(exceptions_.execution_priority(false, false, 0)), std::nullopt)
      << "0x60 is in the same group as 0x40";
  exceptions_.deactivate(kIrq(0));
  EXPECT_EQ(exceptions_.next_to_take(thread()), kIrq(2)) << "0x60 before 0x80";
  EXPECT_EQ(exceptions_.next_to_take(exceptions_.execution_priority(true, false, 0)), std::nullopt) << "PRIMASK";
  EXPECT_EQ(exceptions_.next_to_take(exceptions_.execution_priority(false, false, 0x80)), kIrq(2)) << "BASEPRI 0x80";
}

TEST_F(NvicScbTest, EqualPrioritiesGoByExceptionNumber) {
  nvic_.write(kIser0, 0x3, 4);
  nvic_.write(kIspr0, 0x2, 4);
  scb_.write(kIcsr, 1u << 26, 4);  // PENDSTSET
  EXPECT_EQ(exceptions_.next_to_take(thread()), exception::kSysTick);
  scb_.write(kIcsr, 1u << 25, 4);  // PENDSTCLR
  EXPECT_EQ(exceptions_.next_to_take(thread()), kIrq(1));
  EXPECT_NE(scb_.read(kIcsr, 4) & (1u << 22), 0u) << "ISRPENDING";
}

TEST_F(NvicScbTest, DeviceLineRisingWhileItsHandlerRunsIsTakenAgain) {
  const unsigned irq = 40;
  exceptions_.set_irq_level(irq, true);
  ASSERT_TRUE(exceptions_.pending(kIrq(irq)));
  exceptions_.activate(kIrq(irq));
  exceptions_.set_irq_level(irq, false);  // the handler clears the cause
  EXPECT_FALSE(exceptions_.pending(kIrq(irq)));
  exceptions_.set_irq_level(irq, true);  // and it comes back, briefly, before the handler ends
  exceptions_.set_irq_level(irq, false);
  EXPECT_TRUE(exceptions_.pending(kIrq(irq))) << "active and pending";
  exceptions_.deactivate(kIrq(irq));
  EXPECT_TRUE(exceptions_.pending(kIrq(irq))) << "still pending after the return, though the line is low";
}

TEST_F(NvicScbTest, EachMisuseOfTheScbIsOneWarning) {
  struct Misuse {
    const char *name;
    std::function<void(Scb &)> access;
  };
  const Misuse cases[] = {
      {"write to an undefined offset", [](Scb &scb) { scb.write(0x80, 1, 4); }},
      {"byte write to an undefined offset", [](Scb &scb) { scb.write(0x81, 0xFF, 1); }},
      {"read of an undefined offset", [](Scb &scb) { scb.read(0x84, 4); }},
      {"write to the read-only CPUID", [](Scb &scb) { scb.write(0x00, 0, 4); }},
  };
  for (const Misuse &misuse : cases) {
    size_t before = log_.count();
    misuse.access(scb_);
    EXPECT_EQ(log_.count() - before, 1u) << misuse.name;
  }
}

TEST_F(NvicScbTest, ConfigurableFaultEnablesAndCpacr) {
  EXPECT_FALSE(exceptions_.enabled(exception::kUsageFault));
  scb_.write(kShcsr, Scb::kShcsrUsgfaultena, 4);
  EXPECT_TRUE(exceptions_.enabled(exception::kUsageFault));
  EXPECT_EQ(scb_.read(kShcsr, 4), Scb::kShcsrUsgfaultena);
  EXPECT_FALSE(scb_.fpu_enabled());
  scb_.write(kCpacr, 0x00F00000, 4);
  EXPECT_TRUE(scb_.fpu_enabled());
}

}  // namespace
}  // namespace sim
