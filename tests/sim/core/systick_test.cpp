// SysTick through its registers: the count to zero at LOAD+1 clocks, COUNTFLAG and its clear
// on read, the VAL clear, the external reference clock and a change of HCLK mid-count.
#include "core/systick.h"

#include <gtest/gtest.h>

#include "fixed_clock_tree.h"

namespace sim {
namespace {

constexpr uint32_t kCtrl = 0x0, kLoad = 0x4, kVal = 0x8, kCalib = 0xC;

class SysTickTest : public ::testing::Test {
 protected:
  SysTickTest() : log_(clock_), systick_(clock_, log_, clocks_, exceptions_) {
    log_.set_echo(false);
    systick_.reset();
  }
  void at_cycles(uint64_t cycles) { clock_.advance_to(cycles_to_ps(cycles, clocks_.hclk_hz())); }
  // Starts from a cleared counter, as the HAL does: LOAD, VAL = 0, then CTRL.
  void start(uint32_t load, uint32_t ctrl) {
    systick_.write(kLoad, load, 4);
    systick_.write(kVal, 0, 4);
    systick_.write(kCtrl, ctrl, 4);
  }

  Clock clock_;
  Log log_;
  test::FixedClockTree clocks_{16000000};
  ExceptionController exceptions_;
  SysTick systick_;
};

TEST_F(SysTickTest, CountsToZeroEveryLoadPlusOneClocksAndPendsWithTickint) {
  start(15999, SysTick::kCtrlEnable | SysTick::kCtrlTickint | SysTick::kCtrlClksource);
  at_cycles(15999);
  EXPECT_FALSE(exceptions_.pending(exception::kSysTick)) << "one clock before the count to zero";
  EXPECT_EQ(systick_.read(kVal, 4), 1u);
  at_cycles(16000);
  EXPECT_TRUE(exceptions_.pending(exception::kSysTick));
  EXPECT_EQ(systick_.read(kVal, 4), 0u);
  exceptions_.set_pending(exception::kSysTick, false);
  at_cycles(16001);
  EXPECT_EQ(systick_.read(kVal, 4), 15999u) << "the clock after zero reloads";
  at_cycles(31999);
  EXPECT_FALSE(exceptions_.pending(exception::kSysTick));
  at_cycles(32000);
  EXPECT_TRUE(exceptions_.pending(exception::kSysTick)) << "period is LOAD + 1";
}

TEST_F(SysTickTest, CountflagIsSetAtZeroAndClearedByReadingCtrlOrWritingVal) {
  start(99, SysTick::kCtrlEnable | SysTick::kCtrlClksource);
  at_cycles(99);
  EXPECT_EQ(systick_.read(kCtrl, 4) & SysTick::kCtrlCountflag, 0u);
  at_cycles(100);
  EXPECT_FALSE(exceptions_.pending(exception::kSysTick)) << "no TICKINT, no exception";
  EXPECT_NE(systick_.read(kCtrl, 4) & SysTick::kCtrlCountflag, 0u);
  EXPECT_EQ(systick_.read(kCtrl, 4) & SysTick::kCtrlCountflag, 0u) << "cleared by the previous read";
  at_cycles(200);
  systick_.write(kVal, 12345, 4);  // any value clears the counter and the flag
  EXPECT_EQ(systick_.read(kVal, 4), 0u);
  EXPECT_EQ(systick_.read(kCtrl, 4) & SysTick::kCtrlCountflag, 0u);
  EXPECT_EQ(systick_.read(kCalib, 4), SysTick::kCalib);
}

TEST_F(SysTickTest, ExternalReferenceRunsAtAnEighthOfHclk) {
  start(9, SysTick::kCtrlEnable | SysTick::kCtrlTickint);  // CLKSOURCE 0: HCLK / 8
  at_cycles(79);
  EXPECT_FALSE(exceptions_.pending(exception::kSysTick));
  at_cycles(80);
  EXPECT_TRUE(exceptions_.pending(exception::kSysTick));
}

TEST_F(SysTickTest, ClockChangeKeepsTheCountAndRunsOnAtTheNewRate) {
  start(999, SysTick::kCtrlEnable | SysTick::kCtrlTickint | SysTick::kCtrlClksource);
  at_cycles(501);  // 1 reload clock + 500 counts: 499 to go
  EXPECT_EQ(systick_.read(kVal, 4), 499u);
  Picoseconds switch_time = clock_.now();
  clocks_.set_hclk(84000000);
  systick_.clock_changed();
  EXPECT_EQ(systick_.read(kVal, 4), 499u);
  clock_.advance_to(switch_time + cycles_to_ps(498, 84000000));
  EXPECT_FALSE(exceptions_.pending(exception::kSysTick));
  clock_.advance_to(switch_time + cycles_to_ps(499, 84000000) + 1);
  EXPECT_TRUE(exceptions_.pending(exception::kSysTick));
}

TEST_F(SysTickTest, DisabledCounterHoldsItsValue) {
  start(99, SysTick::kCtrlEnable | SysTick::kCtrlClksource);
  at_cycles(41);
  systick_.write(kCtrl, SysTick::kCtrlClksource, 4);
  uint32_t held = systick_.read(kVal, 4);
  at_cycles(1000);
  EXPECT_EQ(systick_.read(kVal, 4), held);
  EXPECT_FALSE(clock_.has_pending());
}

}  // namespace
}  // namespace sim
