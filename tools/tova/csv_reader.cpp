#include "csv_reader.h"

#include "input_error.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace tova::tool {
namespace {

constexpr double kCountsPerG = 16384.0;
constexpr double kCountMin = -32768.0;
constexpr double kCountMax = 32767.0;

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto comma = line.find(',');
    fields.push_back(trim(line.substr(0, comma)));
    if (comma == std::string_view::npos) return fields;
    line.remove_prefix(comma + 1);
  }
}

// from_chars rejects a leading '+', which other tools write.
std::string_view without_plus(std::string_view field) {
  if (field.size() > 1 && field.front() == '+' && field[1] != '-') field.remove_prefix(1);
  return field;
}

// The whole field must be the number; errc::invalid_argument also covers trailing junk.
template <typename Number>
std::errc parse_whole(std::string_view field, Number &out) {
  field = without_plus(field);
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), out);
  if (end != field.data() + field.size()) return std::errc::invalid_argument;
  return error;
}

bool is_number(std::string_view field) {
  double ignored;
  return !field.empty() && parse_whole(field, ignored) != std::errc::invalid_argument;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct Column {
  int axis = -1;  // 0, 1, 2 for x, y, z; -1 for a column that is skipped
  std::optional<Units> units;
  std::string unknown_unit;  // a suffix such as "mg" that names a unit tova does not read
};

Column classify_column(std::string_view header_name) {
  const std::string name = lower(header_name);
  const auto axis_of = [](std::string_view part) {
    if (part == "x") return 0;
    if (part == "y") return 1;
    if (part == "z") return 2;
    return -1;
  };
  const auto units_of = [](std::string_view suffix) -> std::optional<Units> {
    if (suffix == "g") return Units::g;
    if (suffix == "counts" || suffix == "count" || suffix == "raw") return Units::counts;
    return std::nullopt;
  };
  Column column;
  const auto first_sep = name.find('_');
  const auto last_sep = name.rfind('_');
  if (first_sep == std::string::npos) {
    column.axis = axis_of(name);
  } else if (axis_of(name.substr(0, first_sep)) >= 0) {  // x_g, z_counts
    column.axis = axis_of(name.substr(0, first_sep));
    column.units = units_of(name.substr(first_sep + 1));
    if (!column.units) column.unknown_unit = name.substr(first_sep + 1);
  } else {  // acc_x
    column.axis = axis_of(name.substr(last_sep + 1));
  }
  return column;
}

struct Layout {
  std::array<std::size_t, 3> axis_field{0, 1, 2};  // field index of x, y, z
  std::size_t field_count = 3;
  std::optional<Units> units;
  std::string unknown_unit_column;  // header name of an axis column in a unit tova does not read
};

Layout layout_from_header(const std::vector<std::string_view> &names, const std::string &where) {
  Layout layout;
  layout.field_count = names.size();
  std::array<bool, 3> seen{};
  for (std::size_t f = 0; f < names.size(); ++f) {
    const Column column = classify_column(names[f]);
    if (column.axis < 0) continue;
    if (seen[column.axis]) {
      throw InputError(where + ": header names the " + std::string(1, "xyz"[column.axis]) +
                       " axis twice (column " + std::to_string(f + 1) + ")");
    }
    seen[column.axis] = true;
    layout.axis_field[column.axis] = f;
    if (!column.unknown_unit.empty() && layout.unknown_unit_column.empty()) {
      layout.unknown_unit_column = std::string(trim(names[f]));
    }
    if (column.units) {
      if (layout.units && *layout.units != *column.units) {
        throw InputError(where + ": header mixes units (column " + std::to_string(f + 1) + ")");
      }
      layout.units = column.units;
    }
  }
  for (int axis = 0; axis < 3; ++axis) {
    if (!seen[axis]) {
      throw InputError(where + ": header has no column for the " +
                       std::string(1, "xyz"[axis]) +
                       " axis (expected names such as x, x_g or acc_x)");
    }
  }
  return layout;
}

// "rec.csv:12"; put together only for a message, never for every line read.
std::string place(const std::string &source, std::size_t line) {
  return source + ":" + std::to_string(line);
}

float parse_value(std::string_view field, Units units, const std::string &source,
                  std::size_t line, std::size_t column) {
  const auto fail = [&](const std::string &why) {
    return InputError(place(source, line) + ": column " + std::to_string(column) + ": " + why);
  };
  if (field.empty()) throw fail("empty field");
  const auto fail_field = [&](const char *why) {
    std::string quoted = "'";
    quoted.append(field).append("' ").append(why);
    return fail(quoted);
  };
  double wide;
  const std::errc wide_error = parse_whole(field, wide);
  if (wide_error == std::errc::invalid_argument) throw fail_field("is not a number");
  if (wide_error != std::errc()) throw fail_field("is out of range");
  if (units == Units::g) return counts_from_g(wide);
  // Parsed again as float so that the decimal is rounded once, straight to single precision.
  float value;
  if (parse_whole(field, value) == std::errc()) return value;
  // from_chars reports underflow as out of range too; only overflow is the user's error.
  if (std::fabs(wide) > std::numeric_limits<float>::max()) {
    throw fail_field("is beyond the single-precision range");
  }
  return static_cast<float>(wide);
}

}  // namespace

float counts_from_g(double g) {
  if (!std::isfinite(g)) return static_cast<float>(g);
  return static_cast<float>(std::clamp(std::round(g * kCountsPerG), kCountMin, kCountMax));
}

std::vector<float> parse_csv(std::string_view text, const std::string &source,
                             std::optional<Units> units) {
  std::vector<float> values;
  std::optional<Layout> layout;
  Units effective_units = Units::counts;
  std::size_t line_number = 0;
  constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trim(line).empty()) continue;

    const auto fields = split_fields(line);
    if (!layout) {
      const bool header = std::none_of(fields.begin(), fields.end(), is_number);
      if (header) {
        layout = layout_from_header(fields, place(source, line_number));
        // Reading mg or m/s^2 as counts would silently give wrong samples.
        if (!units && !layout->unknown_unit_column.empty()) {
          throw InputError(place(source, line_number) + ": column '" + layout->unknown_unit_column +
                           "' is in a unit tova does not read (it reads g and counts); convert it, "
                           "or give --units g|counts to read the values as such");
        }
        effective_units = units.value_or(layout->units.value_or(Units::counts));
        continue;
      }
      layout = Layout{};
      effective_units = units.value_or(Units::counts);
    }
    if (fields.size() != layout->field_count) {
      throw InputError(place(source, line_number) + ": " + std::to_string(fields.size()) +
                       " fields, expected " + std::to_string(layout->field_count) +
                       (layout->field_count == 3 ? " (x,y,z)" : " (as in the header)"));
    }
    for (const std::size_t f : layout->axis_field) {
      values.push_back(parse_value(fields[f], effective_units, source, line_number, f + 1));
    }
  }
  return values;
}

}  // namespace tova::tool
