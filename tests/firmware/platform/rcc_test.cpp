// Oscillator, PLL and clock switch: the board's configuration, what is refused, and the
// time-outs. The script plays the RCC: ready flags follow their ON bits, SWS follows SW.
#include <gtest/gtest.h>

#include <algorithm>

#include "stm32f4xx_hal.h"
#include "test_clock.h"

namespace {

using platform_test::reset_board;
using platform_test::test_clock;

// The core clock is 16 MHz / 16 * 336 / 4 = 84 MHz. In the register N starts at bit 6 (336 << 6 =
// 0x5400), P 4 is coded as 1 at bit 16, and Q starts at bit 24.
constexpr uint32_t kBoardPllConfig = 0x07015410u;  // M 16, N 336, P 4, Q 7, from the HSI

// Returns a fresh copy on each call, so a test can spoil one field without affecting the next
// case.
RCC_OscInitTypeDef board_oscillators() {
  RCC_OscInitTypeDef osc{};
  osc.OscillatorType = RCC_OSCILLATORTYPE_HSI;
  osc.HSIState = RCC_HSI_ON;
  osc.HSICalibrationValue = RCC_HSICALIBRATION_DEFAULT;
  osc.PLL = RCC_PLLInitTypeDef{RCC_PLL_ON, RCC_PLLSOURCE_HSI, 16u, 336u, RCC_PLLP_DIV4, 7u};
  return osc;
}

// APB1 gets half of HCLK, 42 MHz, while APB2 runs at the full 84 MHz.
RCC_ClkInitTypeDef board_clocks() {
  return RCC_ClkInitTypeDef{
      RCC_CLOCKTYPE_HCLK | RCC_CLOCKTYPE_SYSCLK | RCC_CLOCKTYPE_PCLK1 | RCC_CLOCKTYPE_PCLK2,
      RCC_SYSCLKSOURCE_PLLCLK, RCC_SYSCLK_DIV1, RCC_HCLK_DIV2, RCC_HCLK_DIV1};
}

// Copies the ON bit in both directions, so a wait for the PLL to stop can end as well as a wait
// for it to lock.
void pll_ready_follows_pll_on() {
  assign_bits(RCC->CR, RCC_CR_PLLRDY.mask(), is_set(RCC->CR, RCC_CR_PLLON));
}

void sws_follows_sw() { write_field(RCC->CFGR, RCC_CFGR_SWS, read_field(RCC->CFGR, RCC_CFGR_SW)); }

// The reset state: HSI on and ready, running the core at 16 MHz; PLLCFGR at its reset value.
void reset_clock_tree() {
  // Has to come first, since the lines below replace the clock state it leaves.
  reset_board();
  RCC->CR = mask_of(RCC_CR_HSION, RCC_CR_HSIRDY);
  RCC->PLLCFGR = 0x24003010u;
  RCC->CFGR = 0u;
  SystemCoreClock = 16000000u;
}

TEST(RccOscConfig, BoardSettingsTrimTheHsiAndLockThePll) {
  reset_clock_tree();
  // Without this script PLLRDY would stay clear and the call would time out, as in the next test.
  test_clock().on_tick = pll_ready_follows_pll_on;
  RCC_OscInitTypeDef osc = board_oscillators();
  EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
  EXPECT_EQ(RCC->PLLCFGR, kBoardPllConfig);
  EXPECT_EQ(read_field(RCC->CR, RCC_CR_HSITRIM), 16u);
  EXPECT_TRUE(is_set(RCC->CR, RCC_CR_PLLRDY));
  EXPECT_TRUE(is_set(RCC->CR, RCC_CR_HSION));
}

TEST(RccOscConfig, PllThatNeverLocksTimesOutWithin2ms) {
  reset_clock_tree();
  RCC_OscInitTypeDef osc = board_oscillators();
  // The driver's first look at the clock sees uwTick + 1, so its wait is measured from there. It
  // gives up once the difference exceeds the limit, hence the limit plus one below.
  const uint32_t entry = uwTick + 1u;
  EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_TIMEOUT);
  EXPECT_EQ(uwTick - entry, PLL_TIMEOUT_VALUE + 1u);
}

TEST(RccOscConfig, RefusesRequestsItCannotHonourAndChangesNothing) {
  struct Case {
    const char* name;
    void (*edit)(RCC_OscInitTypeDef&);
    bool pll_runs_core;
  };
  // Each entry changes one setting of an otherwise accepted request, so the refusal can have no
  // other cause. The lambdas capture nothing, which lets them convert to the plain function
  // pointer in Case.
  const Case cases[] = {
      {"external oscillator", [](RCC_OscInitTypeDef& o) { o.OscillatorType |= RCC_OSCILLATORTYPE_HSE; }, false},
      {"trim beyond 5 bits", [](RCC_OscInitTypeDef& o) { o.HSICalibrationValue = 32u; }, false},
      {"PLLM 1", [](RCC_OscInitTypeDef& o) { o.PLL.PLLM = 1u; }, false},
      {"PLLP 3", [](RCC_OscInitTypeDef& o) { o.PLL.PLLP = 3u; }, false},
      {"PLLQ 1", [](RCC_OscInitTypeDef& o) { o.PLL.PLLQ = 1u; }, false},
      {"HSI off while it runs the core", [](RCC_OscInitTypeDef& o) { o.HSIState = RCC_HSI_OFF; }, false},
      {"new factors for the PLL that runs the core", [](RCC_OscInitTypeDef& o) { o.PLL.PLLN = 192u; }, true},
      {"PLL off while it runs the core", [](RCC_OscInitTypeDef& o) { o.PLL.PLLState = RCC_PLL_OFF; }, true},
  };
  for (const Case& c : cases) {
    reset_clock_tree();
    // Builds the state in which the PLL is locked and SWS reports it as the core's source. The
    // other cases keep the reset state, where the HSI runs the core.
    if (c.pll_runs_core) {
      RCC->PLLCFGR = kBoardPllConfig;
      set_bits(RCC->CR, mask_of(RCC_CR_PLLON, RCC_CR_PLLRDY));
      write_field(RCC->CFGR, RCC_CFGR_SWS, RCC_CFGR_SW_PLL);
    }
    // Taken after the set-up and before the call, so the comparison covers the call alone.
    const uint32_t cr = RCC->CR;
    const uint32_t pllcfgr = RCC->PLLCFGR;
    RCC_OscInitTypeDef osc = board_oscillators();
    c.edit(osc);
    EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_ERROR) << c.name;
    EXPECT_EQ(RCC->PLLCFGR, pllcfgr) << c.name;
    // HSITRIM is left out of the comparison on both sides; the other bits of CR must be as they
    // were.
    EXPECT_EQ(RCC->CR & ~RCC_CR_HSITRIM.mask(), cr & ~RCC_CR_HSITRIM.mask()) << c.name;
  }
  EXPECT_EQ(HAL_RCC_OscConfig(nullptr), HAL_ERROR);
}

TEST(RccOscConfig, SameFactorsForThePllThatRunsTheCoreAreAccepted) {
  reset_clock_tree();
  RCC->PLLCFGR = kBoardPllConfig;
  set_bits(RCC->CR, mask_of(RCC_CR_PLLON, RCC_CR_PLLRDY));
  write_field(RCC->CFGR, RCC_CFGR_SWS, RCC_CFGR_SW_PLL);
  RCC_OscInitTypeDef osc = board_oscillators();
  // No script runs here and the PLL is already ready, so the call has to succeed without stopping
  // the PLL and waiting for it to lock again.
  EXPECT_EQ(HAL_RCC_OscConfig(&osc), HAL_OK);
  EXPECT_TRUE(is_set(RCC->CR, RCC_CR_PLLON));
}

class RccClockConfig : public ::testing::Test {
 protected:
  // Starts where the oscillator set-up ends: the PLL is locked but the core still runs from the
  // HSI. The tick priority is set to 0 so that the value handed to HAL_InitTick can be checked.
  void SetUp() override {
    reset_clock_tree();
    RCC->PLLCFGR = kBoardPllConfig;
    set_bits(RCC->CR, mask_of(RCC_CR_PLLON, RCC_CR_PLLRDY));
    uwTickPrio = 0u;
  }
};

// HCLK and the APB clocks as the hardware has them now, from SWS and the prescaler fields.
uint32_t pclk1_now() {
  const uint32_t sysclk = read_field(RCC->CFGR, RCC_CFGR_SWS) == RCC_CFGR_SW_PLL ? 84000000u : 16000000u;
  const uint32_t hpre = read_field(RCC->CFGR, RCC_CFGR_HPRE);
  const uint32_t ppre1 = read_field(RCC->CFGR, RCC_CFGR_PPRE1);
  // The tables hold shift counts. With the board's settings HPRE 0 gives a shift of 0 and PPRE1 4
  // gives a shift of 1, so 84 MHz becomes 42 MHz.
  const uint32_t hclk = sysclk >> AHBPrescTable[hpre];
  return hclk >> APBPrescTable[ppre1];
}

TEST_F(RccClockConfig, BoardSettingsGive84MHzWithTheBusesInRangeThroughout) {
  uint32_t highest_pclk1 = 0;
  uint32_t latency_at_switch = 0;
  test_clock().on_tick = [&] {
    // Must be worked out before sws_follows_sw(), after which SWS equals SW and the switch can no
    // longer be seen.
    const bool switching = read_field(RCC->CFGR, RCC_CFGR_SWS) != read_field(RCC->CFGR, RCC_CFGR_SW);
    if (switching) latency_at_switch = read_field(FLASH->ACR, FLASH_ACR_LATENCY);
    sws_follows_sw();
    // Taken right after SWS changes: if PPRE1 were still 0 at that moment, this would record 84
    // MHz and break the 42 MHz limit below.
    highest_pclk1 = std::max(highest_pclk1, pclk1_now());
  };
  RCC_ClkInitTypeDef clk = board_clocks();
  ASSERT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_OK);
  EXPECT_EQ(latency_at_switch, 2u);  // wait states raised before the clock
  EXPECT_LE(highest_pclk1, 42000000u);
  EXPECT_EQ(read_field(FLASH->ACR, FLASH_ACR_LATENCY), 2u);
  // SW 2, SWS 2 << 2 = 8 and PPRE1 4 << 10 = 0x1000 add up to 0x100A.
  EXPECT_EQ(RCC->CFGR, 0x0000100Au);  // SW PLL, SWS PLL, HPRE /1, PPRE1 /2, PPRE2 /1
  EXPECT_EQ(SystemCoreClock, 84000000u);
  EXPECT_EQ(HAL_RCC_GetHCLKFreq(), 84000000u);
  EXPECT_EQ(HAL_RCC_GetPCLK1Freq(), 42000000u);
  EXPECT_EQ(HAL_RCC_GetPCLK2Freq(), 84000000u);
  EXPECT_EQ(test_clock().init_tick_calls, 1);  // the tick re-based at the new clock
  EXPECT_EQ(test_clock().last_tick_priority, 0u);
}

TEST_F(RccClockConfig, SourceNotReadyIsRefusedBeforeTheSwitch) {
  // Drops the ready flag alone; PLLON stays set, so being switched on must not be enough for the
  // PLL to be accepted as the source.
  clear_field(RCC->CR, RCC_CR_PLLRDY);
  RCC_ClkInitTypeDef clk = board_clocks();
  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_ERROR);
  EXPECT_EQ(read_field(RCC->CFGR, RCC_CFGR_SW), RCC_CFGR_SW_HSI);
  EXPECT_EQ(SystemCoreClock, 16000000u);
}

TEST_F(RccClockConfig, SwitchNeverReportedTimesOutAfter5000ms) {
  RCC_ClkInitTypeDef clk = board_clocks();
  const uint32_t entry = uwTick + 1u;
  // No script moves SWS, so the switch is requested but not confirmed. SystemCoreClock and the
  // tick must then stay at the old clock, as the checks below require.
  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_TIMEOUT);
  EXPECT_EQ(uwTick - entry, CLOCKSWITCH_TIMEOUT_VALUE + 1u);
  EXPECT_EQ(SystemCoreClock, 16000000u);
  EXPECT_EQ(test_clock().init_tick_calls, 0);
}

TEST_F(RccClockConfig, UnknownSourceOrPrescalerIsRefused) {
  RCC_ClkInitTypeDef clk = board_clocks();
  // SW is two bits wide with HSI 0, HSE 1 and PLL 2, so 3 fits the field but selects no source.
  clk.SYSCLKSource = 3u;
  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_ERROR);
  clk = board_clocks();
  // PPRE1 is bits 10 to 12, while 0x2000 is bit 13, the lowest bit of PPRE2; written unchecked it
  // would land in the APB2 prescaler.
  clk.APB1CLKDivider = 0x2000u;  // outside PPRE1
  EXPECT_EQ(HAL_RCC_ClockConfig(&clk, FLASH_LATENCY_2), HAL_ERROR);
  // CFGR is still at its reset value after both calls, so the arguments have to be checked before
  // the first write to it.
  EXPECT_EQ(RCC->CFGR, 0u);
  EXPECT_EQ(HAL_RCC_ClockConfig(nullptr, FLASH_LATENCY_2), HAL_ERROR);
}

}  // namespace
