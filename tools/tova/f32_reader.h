// Raw recordings: little-endian IEEE single-precision values, x, y, z interleaved per sample,
// in raw sensor counts; the layout of the engine's sample buffer, written back to back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tova::tool {

// Decodes `bytes` (the whole file) into values. Throws InputError, naming `source`, when the
// size is not a multiple of 4 or the values do not make whole x, y, z samples.
std::vector<float> parse_f32(std::string_view bytes, const std::string &source);

}  // namespace tova::tool
