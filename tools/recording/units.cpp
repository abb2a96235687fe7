#include "units.h"

#include <algorithm>
#include <cmath>

namespace tova::recording {

std::optional<Units> units_from_option(std::string_view name) {
  if (name == "counts") return Units::counts;
  if (name == "g") return Units::g;
  if (name == "mg") return Units::mg;
  if (name == "ms2") return Units::ms2;
  return std::nullopt;
}

const char *units_option_name(Units units) {
  switch (units) {
    case Units::counts: return "counts";
    case Units::g: return "g";
    case Units::mg: return "mg";
    case Units::ms2: return "ms2";
  }
  return "counts";
}

float counts_from_g(double g) {
  if (!std::isfinite(g)) return static_cast<float>(g);
  return static_cast<float>(std::clamp(std::round(g * kCountsPerG), double{kCountMin}, double{kCountMax}));
}

float to_counts(double value, Units units) {
  switch (units) {
    case Units::counts: return static_cast<float>(value);
    case Units::g: return counts_from_g(value);
    case Units::mg: return counts_from_g(value / 1000.0);
    case Units::ms2: return counts_from_g(value / kStandardGravity);
  }
  return static_cast<float>(value);
}

}  // namespace tova::recording
