#include "gdb/debug_run.h"

namespace sim::gdb {

DebugRun::DebugRun(Board &board, uint16_t port, bool wait_at_reset)
    : server_(port), target_(board), wait_at_reset_(wait_at_reset) {}

RunEnd DebugRun::run() {
  bool client = wait_at_reset_;
  while (true) {
    if (client) {
      if (server_.serve(target_) == GdbServer::End::kKilled) {
        killed_ = true;
        return RunEnd::kStopped;
      }
      if (std::optional<RunEnd> ended = target_.ended()) return *ended;
    }
    RunEnd end = target_.run_free([this] { return server_.client_waiting(); });
    // Stopped for a debugger that is connecting, or by something else (a signal): then it ends.
    if (end != RunEnd::kStopped || !server_.client_waiting()) return end;
    client = true;
  }
}

}  // namespace sim::gdb
