// The samples of every input file, in the order given, as one stream of x, y, z values.
#pragma once

#include "csv_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tova::tool {

enum class InputFormat { automatic, f32, csv };

struct SampleStream {
  std::vector<float> values;  // x, y, z interleaved, raw counts

  std::size_t sample_count() const;
  std::size_t buffer_count() const;  // whole buffers
  std::size_t trailing_samples() const;  // samples after the last whole buffer
  const float *buffer(std::size_t index) const;
};

// Text, recognised by its bytes (no NUL, no control character other than tab, CR and LF),
// is read as CSV; anything else as float32. `format` overrides the guess for every file.
InputFormat detect_format(std::string_view bytes);

// Reads and decodes each file in turn. Throws InputError for a file that is missing or
// unreadable and for any fault the readers find.
SampleStream load_sample_stream(const std::vector<std::string> &paths, InputFormat format,
                                std::optional<Units> units);

}  // namespace tova::tool
