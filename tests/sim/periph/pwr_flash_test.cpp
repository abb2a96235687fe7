#include "periph/flash_interface.h"
#include "periph/pwr.h"

#include "model_fixture.h"

namespace sim::test {
namespace {

constexpr uint32_t kAcr = 0x00;
constexpr uint32_t kPwrCr = 0x00;
constexpr uint32_t kVosScale2 = 0x8000, kVosScale3 = 0x4000;
constexpr unsigned kPwrEnable = 28;

class PwrFlashTest : public ModelTest {
 protected:
  FlashInterface flash{log, rcc};
  Pwr pwr{log, rcc};
};

TEST_F(PwrFlashTest, ResetValuesAndNames) {
  enable_clock(Bus::kApb1, kPwrEnable);
  EXPECT_EQ(pwr.read(kPwrCr, 4), 0x00008000u);
  EXPECT_EQ(pwr.voltage_scale(), 2u);
  EXPECT_EQ(flash.read(kAcr, 4), 0u);
  EXPECT_EQ(flash.read(0x10, 4), 0x80000000u);  // CR: LOCK
  EXPECT_EQ(flash.read(0x14, 4), 0x0FFFAAEDu);  // OPTCR
  EXPECT_EQ(flash.base(), 0x40023C00u);
  EXPECT_EQ(pwr.base(), 0x40007000u);
}

TEST_F(PwrFlashTest, FirmwareSetupRaisesNoWarningAndLatencyReadsBack) {
  enable_clock(Bus::kApb1, kPwrEnable);
  pwr.write(kPwrCr, (pwr.read(kPwrCr, 4) & ~0xC000u) | kVosScale2, 4);
  flash.write(kAcr, 0x0700, 4);  // prefetch and both caches, as at start-up
  flash.write(kAcr, (flash.read(kAcr, 4) & ~0xFu) | 2u, 4);
  EXPECT_EQ(flash.read(kAcr, 4), 0x0702u);
  EXPECT_EQ(flash.latency(), 2u);
  EXPECT_TRUE(flash.prefetch_enabled() && flash.instruction_cache_enabled() && flash.data_cache_enabled());
  run_firmware_clock_setup();
  EXPECT_EQ(log.count(), 0u) << all_warnings();
}

TEST_F(PwrFlashTest, WaitStatesNeededAt27To36Volts) {
  for (auto [hclk, needed] : {std::pair{16000000u, 0u}, {30000000u, 0u}, {30000001u, 1u}, {60000000u, 1u},
                              {60000001u, 2u}, {84000000u, 2u}}) {
    EXPECT_EQ(FlashInterface::wait_states_needed(hclk), needed) << hclk;
  }
}

TEST_F(PwrFlashTest, TooFewWaitStatesAreWarnedWhenTheClockRisesOrTheLatencyDrops) {
  flash.write(kAcr, 1, 4);
  run_firmware_clock_setup();
  EXPECT_TRUE(warned("FLASH: HCLK 84000000 Hz needs 2 flash wait states, LATENCY is 1")) << all_warnings();
  TestBoard board;
  FlashInterface other(board.log, board.rcc);
  other.write(kAcr, 2, 4);
  board.run_firmware_clock_setup();
  EXPECT_EQ(board.log.count(), 0u) << board.all_warnings();
  other.write(kAcr, 0, 4);
  EXPECT_TRUE(board.warned("LATENCY is 0"));
}

TEST_F(PwrFlashTest, RegulatorMisuseIsWarned) {
  pwr.write(kPwrCr, kVosScale3, 4);
  EXPECT_TRUE(warned("PWR: write at offset 0x00000000 with its clock off (RCC APB1ENR bit 28)")) << all_warnings();
  EXPECT_EQ(pwr.voltage_scale(), 2u) << "the unclocked write was ignored";

  enable_clock(Bus::kApb1, kPwrEnable);
  pwr.write(kPwrCr, kVosScale3, 4);
  flash.write(kAcr, 2, 4);
  run_firmware_clock_setup();
  EXPECT_TRUE(warned("HCLK 84000000 Hz exceeds the 60000000 Hz that regulator scale 3 allows")) << all_warnings();

  pwr.write(kPwrCr, kVosScale2, 4);
  EXPECT_TRUE(warned("VOS changed while the PLL is on"));
  EXPECT_EQ(pwr.voltage_scale(), 3u);
}

}  // namespace
}  // namespace sim::test
