// A run of the board with a debugger able to attach: the GDB server on 127.0.0.1, the board
// running free until a client connects (or, asked to wait, halted at the reset vector until
// one connects and continues), halted while a client has it, free again once the client
// detaches or goes away, and over when the client kills it or the run's own end comes.
#pragma once

#include <cstdint>

#include "board.h"
#include "gdb/board_target.h"
#include "gdb/gdb_server.h"

namespace sim::gdb {

class DebugRun {
 public:
  // Throws std::runtime_error when the port cannot be listened on.
  DebugRun(Board &board, uint16_t port, bool wait_at_reset);

  uint16_t port() const { return server_.port(); }
  RunEnd run();
  bool killed() const { return killed_; }

 private:
  GdbServer server_;
  BoardTarget target_;
  bool wait_at_reset_;
  bool killed_ = false;
};

}  // namespace sim::gdb
