// --console-times: the virtual time at which each console line ended, so that what the
// firmware printed can be put on a time axis (the lines themselves carry no time). One CSV row
// a line: its number from 0 in stdout's order, and the seconds at which its line feed left
// USART2.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "board.h"

namespace sim::cli {

class ConsoleTimes {
 public:
  ConsoleTimes(Board &board, const std::string &path);
  ConsoleTimes(const ConsoleTimes &) = delete;
  ConsoleTimes &operator=(const ConsoleTimes &) = delete;

  // Flushes the file; throws when any write to it failed.
  void finish();

 private:
  std::string path_;
  std::ofstream out_;
  uint64_t lines_ = 0;
};

}  // namespace sim::cli
