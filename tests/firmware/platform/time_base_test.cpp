// The millisecond time base: HAL_Init's core set-up, SysTick programming, and HAL_Delay with
// a real 1 ms interval timer standing in for the SysTick interrupt.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <csignal>

#include "register_memory.h"
#include "stm32f4xx_hal.h"

namespace {

int msp_init_calls = 0;

void reset_core() {
  platform_test::clear_register_memory();
  SystemCoreClock = 16000000u;
  uwTick = 0u;
  uwTickPrio = NVIC_LOWEST_PRIORITY + 1u;
  msp_init_calls = 0;
}

uint32_t systick_priority() { return SCB->SHPR[2] >> 24u; }

TEST(HalInit, CachesPrefetchGroupingTickAndMspHook) {
  reset_core();
  SCB->AIRCR = 0xFA050000u;  // what a read shows in the key field
  EXPECT_EQ(HAL_Init(), HAL_OK);
  EXPECT_EQ(FLASH->ACR, mask_of(FLASH_ACR_ICEN, FLASH_ACR_DCEN, FLASH_ACR_PRFTEN));
  EXPECT_EQ(SCB->AIRCR, 0x05FA0300u);  // key, PRIGROUP 3: four pre-emption bits
  EXPECT_EQ(SysTick->LOAD, 15999u);    // 1 ms at the reset clock of 16 MHz
  EXPECT_EQ(SysTick->VAL, 0u);
  EXPECT_EQ(SysTick->CTRL, mask_of(SysTick_CTRL_CLKSOURCE, SysTick_CTRL_TICKINT, SysTick_CTRL_ENABLE));
  EXPECT_EQ(systick_priority(), 0u);
  EXPECT_EQ(uwTickPrio, 0u);
  EXPECT_EQ(msp_init_calls, 1);
}

TEST(HalInitTick, RebasesAtTheNewClockWithTheGivenPriority) {
  reset_core();
  SystemCoreClock = 84000000u;
  EXPECT_EQ(HAL_InitTick(3u), HAL_OK);
  EXPECT_EQ(SysTick->LOAD, 83999u);
  EXPECT_EQ(systick_priority(), 3u << 4u);  // the four implemented bits are the top ones
  EXPECT_EQ(uwTickPrio, 3u);
}

TEST(HalInitTick, RefusesAnImpossibleTickAndChangesNothing) {
  struct Case {
    const char* name;
    uint32_t core_clock;
    uint32_t priority;
  };
  const Case cases[] = {
      {"priority beyond 4 bits", 84000000u, 16u},
      {"clock below 1 kHz: no whole count per ms", 999u, 0u},
  };
  for (const Case& c : cases) {
    reset_core();
    SystemCoreClock = c.core_clock;
    SysTick->LOAD = 1234u;
    EXPECT_EQ(HAL_InitTick(c.priority), HAL_ERROR) << c.name;
    EXPECT_EQ(SysTick->LOAD, 1234u) << c.name;
    EXPECT_EQ(SysTick->CTRL, 0u) << c.name;
    EXPECT_EQ(uwTickPrio, NVIC_LOWEST_PRIORITY + 1u) << c.name;
  }
}

TEST(HalSysTickConfig, ReloadMustFit24Bits) {
  reset_core();
  EXPECT_EQ(HAL_SYSTICK_Config(0x01000000u), 0u);  // reload 0xFFFFFF
  EXPECT_EQ(SysTick->LOAD, 0x00FFFFFFu);
  EXPECT_EQ(HAL_SYSTICK_Config(0x01000001u), 1u);
  EXPECT_EQ(HAL_SYSTICK_Config(0u), 1u);
  EXPECT_EQ(SysTick->LOAD, 0x00FFFFFFu);
}

TEST(HalNvic, FixedPriorityExceptionsLeaveTheSystemControlSpaceAlone) {
  for (IRQn_Type fixed : {NonMaskableInt_IRQn, HardFault_IRQn}) {
    reset_core();
    HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    const uint32_t aircr = SCB->AIRCR;
    HAL_NVIC_SetPriority(fixed, 5u, 0u);
    EXPECT_EQ(SCB->AIRCR, aircr) << fixed;
    EXPECT_EQ(SCB->CCR, 0u) << fixed;
    for (uint32_t word = 0; word < 3u; ++word) EXPECT_EQ(SCB->SHPR[word], 0u) << fixed;
  }
}

TEST(HalNvic, PriorityOfADeviceInterruptGoesToItsByte) {
  reset_core();
  HAL_NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
  HAL_NVIC_SetPriority(EXTI15_10_IRQn, 5u, 0u);
  EXPECT_EQ(NVIC->IP[40], 0x50u);
  EXPECT_EQ(NVIC->ISER[1], 0u);  // priority only: nothing enabled
}

// A 1 ms interval timer calls HAL_IncTick, as the SysTick handler does on the board.
class HalDelay : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_core();
    std::signal(SIGALRM, [](int) { HAL_IncTick(); });
    const itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
  }
  void TearDown() override {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    std::signal(SIGALRM, SIG_DFL);
  }
  // Ticks counted while HAL_Delay(ms) ran. It must be at least ms + 1, since the first tick
  // may come at once; a tick may slip in before the count is read.
  static uint32_t ticks_during_delay(uint32_t ms) {
    const uint32_t before = HAL_GetTick();
    HAL_Delay(ms);
    return HAL_GetTick() - before;
  }
};

TEST_F(HalDelay, LastsAtLeastTheRequestedTimeAndAtMostATickMore) {
  for (uint32_t ms : {0u, 1u, 20u}) {
    const uint32_t ticks = ticks_during_delay(ms);
    EXPECT_GE(ticks, ms + 1u) << ms;
    EXPECT_LE(ticks, ms + 2u) << ms;
  }
}

TEST_F(HalDelay, SpansTheWrapOfTheTickCounter) {
  uwTick = 0xFFFFFFF0u;
  const uint32_t ticks = ticks_during_delay(30u);
  EXPECT_GE(ticks, 31u);
  EXPECT_LE(ticks, 32u);
  EXPECT_LT(HAL_GetTick(), 0x100u);  // it did wrap
}

}  // namespace

extern "C" void HAL_MspInit(void) { ++msp_init_calls; }
