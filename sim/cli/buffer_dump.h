// --dump-buffers: appends every buffer the firmware hands to the engine to a file, as 768
// little-endian float32 values, so that the host engine can be fed exactly what the target saw.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "board.h"

namespace sim::cli {

class BufferDump {
 public:
  static constexpr uint32_t kFloats = 768;

  // Watches the engine's learn and detect entries of the image on `board`.
  BufferDump(Board &board, const std::string &path);
  BufferDump(const BufferDump &) = delete;
  BufferDump &operator=(const BufferDump &) = delete;

  // Flushes the file; throws when any write to it failed.
  void finish();
  uint64_t buffers() const { return buffers_; }

 private:
  void capture();

  Board &board_;
  std::string path_;
  std::ofstream out_;
  uint64_t buffers_ = 0;
};

}  // namespace sim::cli
