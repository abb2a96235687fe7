// Text recordings: one sample a line, its three axes separated by commas.
//
// An optional first line names the columns. It is a header when none of its fields is a
// number. The header picks the three axis columns by name, in any order: a name is the axis
// letter alone ("x"), the letter with a unit suffix ("x_g", "z_counts") or with a prefix
// ("acc_x"); other columns (a time stamp, say) are skipped. Without a header a line holds
// exactly x, y, z. Blank lines and a carriage return before the line feed are allowed.
//
// Units: counts are taken as they are (the value rounded once to single precision); g are
// multiplied by 16384 and rounded to whole counts, saturating at [-32768, 32767] as a
// +-2 g part would report. NaN and infinities are passed on unchanged in both units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tova::tool {

enum class Units { counts, g };

// Values x, y, z interleaved. `units` forces the unit; without it the header's unit suffix
// ("_g", "_counts") decides, and counts otherwise. Throws InputError naming `source`, the line
// and the column of the first bad field.
std::vector<float> parse_csv(std::string_view text, const std::string &source,
                             std::optional<Units> units);

// One value in g as the sensor would report it at +-2 g: round(g * 16384), halves away from
// zero, saturated to the int16 range. Non-finite values come back unchanged.
float counts_from_g(double g);

}  // namespace tova::tool
