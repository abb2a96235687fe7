#include "devices/recording.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <utility>

namespace sim {

namespace {

constexpr std::size_t kAxes = 3;
constexpr std::array<char, kAxes> kAxisNames{'x', 'y', 'z'};

struct Field {
  std::string_view text;
  std::size_t column;  // 1-based character position of the field's first character in the line
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

Field trimmed(std::string_view line, std::size_t begin, std::size_t end) {
  while (begin < end && is_blank(line[begin])) ++begin;
  while (end > begin && is_blank(line[end - 1])) --end;
  return {line.substr(begin, end - begin), begin + 1};
}

std::vector<Field> split_fields(std::string_view line) {
  std::vector<Field> fields;
  std::size_t begin = 0;
  for (;;) {
    std::size_t comma = line.find(',', begin);
    std::size_t end = comma == std::string_view::npos ? line.size() : comma;
    fields.push_back(trimmed(line, begin, end));
    if (comma == std::string_view::npos) return fields;
    begin = comma + 1;
  }
}

// The whole field must be the number; from_chars does not take the '+' other tools write.
std::optional<double> parse_number(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_header(const std::vector<Field> &fields) {
  for (const Field &field : fields) {
    if (parse_number(field.text)) return false;
  }
  return true;
}

std::string at(const std::string &path, std::size_t line, std::size_t column) {
  return path + ":" + std::to_string(line) + ":" + std::to_string(column);
}

// The columns are taken by position, so a header must name them x, y, z in that order ("x",
// "x_g", "acc_x", any case), and a unit it names must be the one the samples are read in:
// a file with its axes in another order, or in the other unit, is refused instead of misread.
void check_header(const std::vector<Field> &fields, RecordingUnits units, const std::string &path, std::size_t line) {
  if (fields.size() != kAxes) {
    throw RecordingError(at(path, line, 1) + ": header has " + std::to_string(fields.size()) +
                         " columns, expected 3 (x,y,z in that order)");
  }
  for (std::size_t axis = 0; axis < kAxes; ++axis) {
    std::string name(fields[axis].text);
    for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t first = name.find('_');
    std::string letter = name.substr(0, first);
    std::string unit = first == std::string::npos ? "" : name.substr(first + 1);
    if (letter.size() != 1 || letter[0] != kAxisNames[axis]) {
      letter = name.substr(name.rfind('_') + 1);  // acc_x
      unit.clear();
    }
    std::string where =
        at(path, line, fields[axis].column) + ": header column '" + std::string(fields[axis].text) + "'";
    if (letter.size() != 1 || letter[0] != kAxisNames[axis]) {
      throw RecordingError(where + " is not the " + kAxisNames[axis] + " axis: the columns must be x,y,z in that order");
    }
    bool says_g = unit == "g";
    bool says_counts = unit == "counts" || unit == "count" || unit == "raw";
    if (!unit.empty() && !says_g && !says_counts) {
      throw RecordingError(where + " is in a unit tova-sim does not read (it reads g and counts): convert the file");
    }
    if ((says_g && units == RecordingUnits::kCounts) || (says_counts && units == RecordingUnits::kG)) {
      throw RecordingError(where + " says " + (says_g ? "g" : "counts") + ", but the samples are read as " +
                           (says_g ? "counts" : "g"));
    }
  }
}

Acceleration parse_sample(const std::vector<Field> &fields, RecordingUnits units, const std::string &path,
                          std::size_t line) {
  if (fields.size() != kAxes) {
    std::string count = std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields");
    throw RecordingError(at(path, line, 1) + ": " + count + ", expected 3 (x,y,z)");
  }
  Acceleration sample{};
  for (std::size_t axis = 0; axis < kAxes; ++axis) {
    const Field &field = fields[axis];
    std::string where = at(path, line, field.column) + ": " + kAxisNames[axis] + " value";
    if (field.text.empty()) throw RecordingError(where + " is missing");
    std::optional<double> value = parse_number(field.text);
    if (!value) throw RecordingError(where + " '" + std::string(field.text) + "' is not a number");
    if (!std::isfinite(*value)) {
      throw RecordingError(where + " '" + std::string(field.text) + "' is not a finite number");
    }
    sample[axis] = units == RecordingUnits::kCounts ? *value / RecordingSource::kCountsPerG : *value;
  }
  return sample;
}

}  // namespace

std::optional<RecordingUnits> recording_units_from_name(std::string_view name) {
  if (name == "g") return RecordingUnits::kG;
  if (name == "counts") return RecordingUnits::kCounts;
  return std::nullopt;
}

RecordingSource RecordingSource::from_csv(const std::string &path, RecordingUnits units, double rate_hz) {
  std::ifstream file(path);
  if (!file) throw RecordingError("cannot open recording " + path + ": " + std::strerror(errno));

  std::vector<Acceleration> samples;
  std::string text;
  std::size_t line = 0;
  bool first_line = true;
  while (std::getline(file, text)) {
    ++line;
    std::string_view content = text;
    if (line == 1 && content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);  // UTF-8 byte order mark
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    std::vector<Field> fields = split_fields(content);
    if (fields.size() == 1 && fields.front().text.empty()) continue;
    bool header = first_line && is_header(fields);
    first_line = false;
    if (header) {
      check_header(fields, units, path, line);
      continue;
    }
    samples.push_back(parse_sample(fields, units, path, line));
  }
  if (file.bad()) throw RecordingError("cannot read recording " + path + ": " + std::strerror(errno));
  return RecordingSource(std::move(samples), rate_hz, path);
}

RecordingSource::RecordingSource(std::vector<Acceleration> samples, double rate_hz, const std::string &origin)
    : samples_(std::move(samples)), rate_hz_(rate_hz) {
  if (!(rate_hz > 0) || !std::isfinite(rate_hz)) {
    throw std::invalid_argument("recording sample rate must be a positive number of Hz, not " + std::to_string(rate_hz));
  }
  if (samples_.empty()) throw RecordingError("recording " + origin + " holds no samples");
}

Acceleration RecordingSource::sample(Picoseconds time) {
  // Position in recorded samples. In double the fraction stays exact to far below a sample
  // for runs of days.
  double position = static_cast<double>(time) * rate_hz_ / static_cast<double>(kPsPerSecond);
  double whole = std::floor(position);
  double fraction = position - whole;
  std::size_t count = samples_.size();
  auto index = static_cast<std::size_t>(std::fmod(whole, static_cast<double>(count)));
  const Acceleration &from = samples_[index];
  const Acceleration &to = samples_[(index + 1) % count];
  Acceleration result{};
  for (std::size_t axis = 0; axis < kAxes; ++axis) {
    result[axis] = from[axis] + (to[axis] - from[axis]) * fraction;
  }
  return result;
}

}  // namespace sim
