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
    if (end != RunEnd::kStopped) return end;
    client = true;  // the board stopped because a debugger is connecting
  }
}

}  // namespace sim::gdb
