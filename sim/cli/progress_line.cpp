#include "cli/progress_line.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "cli/virtual_seconds.h"

namespace sim::cli {

ProgressLine::ProgressLine(Board &board, const Stopwatch &wall) : board_(board), wall_(wall) {
  if (!isatty(STDERR_FILENO)) return;
  board.every(10 * kPsPerMs, [this] { draw(); });
  // On a shared terminal the console's own text must not land behind the progress line.
  if (isatty(STDOUT_FILENO)) board.console().before_echo([this] { clear(); });
}

void ProgressLine::draw() {
  double wall = wall_.seconds();
  if (wall - shown_at_ < 0.5) return;
  shown_at_ = wall;
  std::fprintf(stderr, "\r[%.2f s virtual, %.1f s wall, %" PRIu64 " predictions]\x1b[K",
               ps_to_seconds(board_.clock().now()), wall, board_.console().prediction_lines());
  std::fflush(stderr);
  shown_ = true;
}

void ProgressLine::clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace sim::cli
