// blinker_program.S on the simulated board, as it would run on a board with no debugger: PD2
// blinks with half periods the DWT cycle counter times, PE0 is driven, the ITM carries exactly
// the bytes written while it is enabled, in the widths written, and the program ends in its
// loop without a warning.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board.h"

namespace sim {
namespace {

constexpr unsigned kPd2 = 2;
constexpr uint64_t kHalfPeriodCycles = 16000;
constexpr uint64_t kHsiHz = 16000000;
constexpr uint64_t kBlinks = 3;
const std::string kItmText = "+++ok end";

struct Edge {
  bool level;
  Picoseconds when;
};

TEST(BlinkerProgram, PortDBlinksOnTheCycleCounterAndPrintsThroughTheItm) {
  ElfImage image = ElfImage::load(TOVA_BLINKER_PROGRAM);
  BoardOptions options;
  options.stop_at = kPsPerSecond;  // a guard: the program ends long before
  Board board(image, options);
  board.log().set_echo(false);
  std::vector<Edge> edges;
  board.gpio(GpioPort::kD).add_pin_observer([&](unsigned pin, bool level, Picoseconds when) {
    if (pin == kPd2) edges.push_back({level, when});
  });
  std::string itm;
  board.processor().itm().on_stimulus([&](unsigned port, std::span<const uint8_t> payload) {
    EXPECT_EQ(port, 0u);
    itm.append(payload.begin(), payload.end());
  });

  ASSERT_EQ(board.run(), RunEnd::kHalted);
  ASSERT_TRUE(board.processor().halt());
  EXPECT_EQ(board.processor().halt()->kind, HaltKind::kEndlessLoop);
  EXPECT_EQ(board.processor().halt()->function, "done");

  ASSERT_EQ(edges.size(), 2 * kBlinks);
  const Picoseconds half_period = cycles_to_ps(kHalfPeriodCycles, kHsiHz);
  const Picoseconds overhead = cycles_to_ps(100, kHsiHz);  // the instructions around each delay
  for (size_t i = 0; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i].level, i % 2 == 0) << "edge " << i;
    if (i == 0) continue;
    Picoseconds interval = edges[i].when - edges[i - 1].when;
    EXPECT_GE(interval, half_period) << "edge " << i << " came before the counted cycles";
    EXPECT_LT(interval, half_period + overhead) << "edge " << i;
  }
  EXPECT_EQ(board.gpio(GpioPort::kD).toggle_count(kPd2), 2 * kBlinks);
  EXPECT_TRUE(board.gpio(GpioPort::kE).pin_level(0));
  EXPECT_EQ(itm, kItmText);
  EXPECT_EQ(board.log().count(), 0u);
  for (const std::string &warning : board.log().warnings()) ADD_FAILURE() << warning;
}

}  // namespace
}  // namespace sim
