// The flash accelerator on its own: the instruction cache keeps the 64 lines last used and
// drops the least recently used one, the data cache keeps 8, and a cache reset (ICRST/DCRST,
// seen as a changed counter) empties its cache.
#include "core/flash_accelerator.h"

#include <gtest/gtest.h>

namespace sim {
namespace {

constexpr uint32_t kLine = FlashAccelerator::kLineBytes;

// Fetches one instruction at the start of `line`, as a branch there would.
uint32_t branch_to(FlashAccelerator &flash, uint32_t line) { return flash.fetch(line * kLine, line * kLine + 1); }

TEST(FlashAccelerator, InstructionCacheDropsTheLeastRecentlyUsedOfIts64Lines) {
  FlashAccelerator flash(512 * 1024);
  flash.configure({3, false, true, false});
  // Lines 0, 2, 4, ...: never the next line of the one before, and no prefetch anyway.
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(branch_to(flash, 2 * i), 3u) << "cold line " << i;
  EXPECT_EQ(branch_to(flash, 0), 0u) << "line 0 is held; now the most recently used";
  EXPECT_EQ(branch_to(flash, 200), 3u) << "a 65th line replaces the least recently used, line 2";
  EXPECT_EQ(branch_to(flash, 4), 0u);
  EXPECT_EQ(branch_to(flash, 2), 3u) << "line 2 was dropped";
  EXPECT_EQ(branch_to(flash, 0), 0u);
}

TEST(FlashAccelerator, DataCacheHoldsEightLines) {
  FlashAccelerator flash(512 * 1024);
  flash.configure({2, true, true, true});
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(flash.read(i * kLine + 4), 2u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(flash.read(i * kLine), 0u) << "line " << i << " is held";
  EXPECT_EQ(flash.read(8 * kLine), 2u) << "a ninth line replaces line 0";
  EXPECT_EQ(flash.read(0), 2u);
}

TEST(FlashAccelerator, CacheResetEmptiesOnlyThatCache) {
  FlashAccelerator flash(512 * 1024);
  FlashTiming timing{2, false, true, true};
  flash.configure(timing);
  branch_to(flash, 10);
  branch_to(flash, 20);
  flash.read(30 * kLine);
  timing.instruction_cache_resets = 1;
  flash.configure(timing);
  EXPECT_EQ(branch_to(flash, 10), 2u) << "the instruction cache was emptied";
  EXPECT_EQ(flash.read(30 * kLine), 0u) << "the data cache was not";
  timing.data_cache_resets = 1;
  flash.configure(timing);
  EXPECT_EQ(flash.read(30 * kLine), 2u);
}

TEST(FlashAccelerator, PrefetchHidesOnlyTheNextLine) {
  FlashAccelerator flash(512 * 1024);
  flash.configure({2, true, false, false});
  EXPECT_EQ(flash.fetch(0, 4 * kLine - 1), 2u) << "four lines in a row: only the first waits";
  EXPECT_EQ(branch_to(flash, 5), 2u) << "a branch over a line";
  EXPECT_EQ(branch_to(flash, 5), 0u) << "the line in use";
}

}  // namespace
}  // namespace sim
