// One engine call as one JSON object (one line of `tova run`'s output).
//
// Always: "call" ("learn" or "detect"), "index", "status", "status_name", and for detection
// "similarity"; then where the buffer came from: "file", the line ("line", CSV) or sample
// index ("sample", float32) of its first sample, and "spans_files" when its samples run on into
// the next file. With the engine state also "features" (the 27-value feature vector) and
// "knowledge" (every knowledge-buffer member under its own name). Floats are written either
// as decimals that read back to the same float (NaN and infinities, which JSON cannot hold,
// as null), or as their exact bit pattern, a string such as "0x3f800000".
#pragma once

#include "replay.h"

#include <nlohmann/json.hpp>
#include <string>

namespace tova::tool {

enum class StateOutput { none, decimal, bits };

nlohmann::ordered_json call_to_json(const CallRecord &record, StateOutput state);

// "0x3f800000" for 1.0f.
std::string float_bits(float value);

}  // namespace tova::tool
