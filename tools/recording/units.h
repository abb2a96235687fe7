// The units a recording's accelerations come in, and the one rule that turns them into the raw
// counts of a +-2 g part (16384 counts per g), the domain of the engine and of the firmware.
//
// counts  taken as they are (the decimal rounded once to single precision).
// g, mg, m/s^2
//         turned into g (mg / 1000, m/s^2 / 9.80665), multiplied by 16384, rounded to whole
//         counts (halves away from zero) and clamped to [-32768, 32767], as the part reports.
// NaN and infinities are passed on unchanged.
#pragma once

#include <optional>
#include <string_view>

namespace tova::recording {

enum class Units { counts, g, mg, ms2 };

inline constexpr double kCountsPerG = 16384.0;
inline constexpr double kStandardGravity = 9.80665;  // m/s^2 in one g
inline constexpr float kCountMin = -32768.0f;
inline constexpr float kCountMax = 32767.0f;

// "counts", "g", "mg", "ms2", as a user types them on a command line.
std::optional<Units> units_from_option(std::string_view name);
const char *units_option_name(Units units);

// One value in g as the part would report it: round(g * 16384), halves away from zero,
// clamped to the int16 range. Non-finite values come back unchanged.
float counts_from_g(double g);

// A value in `units` as counts, by the rule above.
float to_counts(double value, Units units);

// A count at either end of the 16-bit range: the part was saturated, or the conversion clamped.
inline bool at_count_limit(float counts) { return counts <= kCountMin || counts >= kCountMax; }

}  // namespace tova::recording
