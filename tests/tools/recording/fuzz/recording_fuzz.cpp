// libFuzzer target for the recording reader: any bytes, read as the tools read a file, must
// end in samples or in a RecordingError, never in a crash, another exception or unbounded use.
// The first byte picks the format and the units, as --format and --units would.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "recording_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  using namespace tova::recording;
  if (size == 0) return 0;
  ReadOptions options;
  options.format = static_cast<Format>(data[0] % 3);
  const unsigned units = (data[0] / 3) % 5;
  if (units > 0) options.units = static_cast<Units>(units - 1);
  ++data;
  --size;
  // fmemopen refuses a zero-length buffer; an empty file is one byte of nothing read.
  static char empty = 0;
  std::FILE *file = fmemopen(size ? const_cast<std::uint8_t *>(data) : reinterpret_cast<std::uint8_t *>(&empty),
                             size ? size : 1, "rb");
  if (!file) return 0;
  if (size == 0) std::fgetc(file);
  try {
    RecordingReader reader(file, "fuzz", options);
    Sample sample;
    while (reader.next(sample)) {
    }
    (void)rate_from_time(reader);
  } catch (const RecordingError &) {
  }
  return 0;
}
