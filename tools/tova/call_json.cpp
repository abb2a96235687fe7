#include "call_json.h"

#include "status_name.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tova::tool {
namespace {

// The shortest decimal that reads back as this float, handed to JSON as the double of that
// decimal: 0.87f prints as 0.87, not as 0.8700000047683716.
nlohmann::ordered_json float_value(float value, StateOutput state) {
  if (state == StateOutput::bits) return float_bits(value);
  if (!std::isfinite(value)) return nullptr;
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text - 1, value);
  *result.ptr = '\0';
  return std::strtod(text, nullptr);
}

nlohmann::ordered_json float_array(const float *values, std::size_t count, StateOutput state) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < count; ++i) array.push_back(float_value(values[i], state));
  return array;
}

nlohmann::ordered_json knowledge_to_json(const KnowledgeBuffer &kb, StateOutput state) {
  return {
      {"status", kb.status},
      {"learn_count", kb.learn_count},
      {"initialised", kb.initialised},
      {"calibration_count", kb.calibration_count},
      {"mean_peak_deviation", float_value(kb.mean_peak_deviation, state)},
      {"mean_avg_deviation", float_value(kb.mean_avg_deviation, state)},
      {"peak_weight", float_value(kb.peak_weight, state)},
      {"avg_weight", float_value(kb.avg_weight, state)},
      {"threshold_scale", float_value(kb.threshold_scale, state)},
      {"peak_threshold", float_value(kb.peak_threshold, state)},
      {"avg_threshold", float_value(kb.avg_threshold, state)},
      {"feature_mean", float_array(kb.feature_mean, kFeatures, state)},
      {"feature_std", float_array(kb.feature_std, kFeatures, state)},
  };
}

}  // namespace

std::string float_bits(float value) {
  char text[11];
  std::snprintf(text, sizeof text, "0x%08x", std::bit_cast<uint32_t>(value));
  return text;
}

nlohmann::ordered_json call_to_json(const CallRecord &record, StateOutput state) {
  nlohmann::ordered_json line = {
      {"call", record.kind == CallKind::learn ? "learn" : "detect"},
      {"index", record.index},
      {"status", record.status},
      {"status_name", status_name(record.status)},
  };
  if (record.similarity) line["similarity"] = *record.similarity;
  line["file"] = record.origin.path;
  line[record.origin.place_name] = record.origin.place;
  line["spans_files"] = record.origin.spans_files;
  if (state != StateOutput::none) {
    line["features"] = float_array(record.features.data(), record.features.size(), state);
    line["knowledge"] = knowledge_to_json(record.knowledge, state);
  }
  return line;
}

}  // namespace tova::tool
