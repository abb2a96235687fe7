// --dump-samples: writes every sample the firmware reads from the accelerometer, as a CSV of raw
// counts (a header x,y,z, one sample a line) that tova reads back: the bytes exactly as the
// sensor delivered them, put together as the firmware does, X low byte first to Z high byte.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>

#include "board.h"

namespace sim::cli {

class SampleDump {
 public:
  SampleDump(Board &board, const std::string &path);
  SampleDump(const SampleDump &) = delete;
  SampleDump &operator=(const SampleDump &) = delete;

  // Flushes the file; throws when any write to it failed.
  void finish();

 private:
  void byte_read(uint8_t reg, uint8_t value);

  std::string path_;
  std::ofstream out_;
  std::array<uint8_t, 6> bytes_{};
};

}  // namespace sim::cli
