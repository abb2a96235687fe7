#include "cli/summary.h"

#include <cinttypes>
#include <cstdio>

#include "cli/virtual_seconds.h"

namespace sim::cli {

void print_summary(Board &board, const std::string &how_it_ended, double wall_seconds) {
  Processor &cpu = board.processor();
  std::fprintf(stderr, "--- tova-sim summary\n");
  std::fprintf(stderr, "virtual time: %.6f s\n", ps_to_seconds(board.clock().now()));
  std::fprintf(stderr, "instructions: %" PRIu64 " executed, %" PRIu64 " fast-forwarded\n", cpu.executed_instructions(),
               cpu.fast_forwarded_instructions());
  std::fprintf(stderr, "core cycles: %" PRIu64 ", of which %" PRIu64 " in polling loops skipped over\n", cpu.cycles(),
               cpu.idle_loop_cycles());
  std::fprintf(stderr, "idle time skipped: %.6f s\n", ps_to_seconds(cpu.idle_skipped()));
  std::fprintf(stderr, "wall time: %.3f s\n", wall_seconds);
  std::fprintf(stderr, "LED toggles: %" PRIu64 "\n", board.led_toggles());
  std::fprintf(stderr, "console lines: %" PRIu64 " (%" PRIu64 " predictions)\n", board.console().lines(),
               board.console().prediction_lines());
  std::fprintf(stderr, "warnings: %zu\n", board.log().count());
  for (const std::string &warning : board.log().warnings()) std::fprintf(stderr, "  %s\n", warning.c_str());
  if (size_t unlisted = board.log().count() - board.log().warnings().size(); unlisted > 0)
    std::fprintf(stderr, "  ... and %zu more, each printed above as it happened\n", unlisted);
  std::fprintf(stderr, "ended: %s\n", how_it_ended.c_str());
}

}  // namespace sim::cli
