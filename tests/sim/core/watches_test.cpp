// Watches at code addresses: what runs when an action changes the watches it is run among, and
// the one visit skipped after a resume, in flash (flags) and outside it (the table).
#include "core/watches.h"

#include <gtest/gtest.h>

#include <string>

namespace sim {
namespace {

TEST(Watches, AnActionChangesTheWatchesOfLaterVisitsNotTheCurrentOne) {
  Watches watches;
  std::string ran;
  constexpr uint32_t kAt = 0x08000200;
  Watches::Id second = 0;
  watches.add(kAt, [&] {
    ran += 'a';
    watches.remove(second);
    watches.add(kAt, [&] { ran += 'd'; });
  });
  second = watches.add(kAt, [&] { ran += 'b'; });
  watches.add(kAt, [&] { ran += 'c'; });
  watches.run(kAt, [] { return false; });
  EXPECT_EQ(ran, "ac") << "a watch removed by an earlier one no longer runs; one added waits for the next visit";
  ran.clear();
  watches.run(kAt, [] { return false; });
  EXPECT_EQ(ran, "acd");
}

TEST(Watches, ARunEndsWhenTheFirmwareHalts) {
  Watches watches;
  int ran = 0;
  bool halted = false;
  watches.add(0x08000300, [&] { ++ran, halted = true; });
  watches.add(0x08000300, [&] { ++ran; });
  watches.run(0x08000300, [&] { return halted; });
  EXPECT_EQ(ran, 1);
}

TEST(Watches, StopsAtWatchedBlocksExceptOnceAfterAResume) {
  for (uint32_t at : {0x08000400u, 0x20000100u}) {  // flash keeps flags, SRAM only the table
    SCOPED_TRACE(at);
    Watches watches;
    EXPECT_FALSE(watches.stop_at(at));
    Watches::Id id = watches.add(at | 1u, [] {});  // a Thumb address names the same instruction
    EXPECT_TRUE(watches.stop_at(at));
    EXPECT_FALSE(watches.stop_at(at + 2));
    watches.resume_at(at);
    EXPECT_FALSE(watches.stop_at(at)) << "the watches there have just run";
    EXPECT_TRUE(watches.stop_at(at)) << "the next visit runs them again";
    watches.remove(id);
    EXPECT_FALSE(watches.stop_at(at));
  }
}

}  // namespace
}  // namespace sim
