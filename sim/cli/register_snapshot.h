// --registers: writes the chip's registers as JSON once the firmware has brought the board up,
// that is when main first calls acc_reg_read.
#pragma once

#include <cstdint>
#include <string>

#include "board.h"

namespace sim::cli {

class RegisterSnapshot {
 public:
  RegisterSnapshot(Board &board, const std::string &path);
  RegisterSnapshot(const RegisterSnapshot &) = delete;
  RegisterSnapshot &operator=(const RegisterSnapshot &) = delete;

  bool written() const { return written_; }
  const std::string &path() const { return path_; }

 private:
  void take();

  Board &board_;
  std::string path_;
  uint32_t system_core_clock_ = 0;
  Processor::WatchId watch_ = 0;
  bool written_ = false;
};

}  // namespace sim::cli
