#include "f32_reader.h"

#include "input_error.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "TovaCore.h"

namespace tova::tool {

std::vector<float> parse_f32(std::string_view bytes, const std::string &source) {
  constexpr std::size_t kValueSize = sizeof(float);
  if (bytes.size() % kValueSize != 0) {
    throw InputError(source + ": " + std::to_string(bytes.size()) +
                     " bytes is not a whole number of 4-byte float32 values; is it really a "
                     "float32 recording? (--format csv reads text)");
  }
  const std::size_t count = bytes.size() / kValueSize;
  if (count % AXIS_NUMBER != 0) {
    throw InputError(source + ": " + std::to_string(count) +
                     " float32 values do not make whole x, y, z samples (" +
                     std::to_string(count % AXIS_NUMBER) + " left over)");
  }
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, bytes.data() + i * kValueSize, kValueSize);
    if constexpr (std::endian::native == std::endian::big) {
      word = __builtin_bswap32(word);
    }
    values[i] = std::bit_cast<float>(word);
  }
  return values;
}

}  // namespace tova::tool
