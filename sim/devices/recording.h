// A recorded vibration played back as the accelerometer's source, so that the real firmware
// image runs on real vibration.
//
// The recording is a CSV file, one sample a line, three fields x, y, z. A first line with no
// numeric field is a header (the ceiling-fan files open with "x_g,y_g,z_g"): it must name the
// columns x, y, z in that order, and a unit suffix it has (_g, _counts) must agree with the
// units the samples are read in. Blank lines and a carriage return before the line feed are
// allowed. Values are in g, or in
// raw counts of a +-2 g part (16384 counts per g), which are turned into g here: the source
// speaks g and the accelerometer model turns g into counts at whatever range it is set to.
//
// Sample k was recorded at k / rate_hz seconds. Between two recorded samples the acceleration
// is interpolated linearly, axis by axis; after the last sample the recording starts over, and
// the stretch between the last and the first sample is interpolated like any other, so a run
// longer than the recording keeps seeing vibration instead of a frozen value.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "devices/vibration_source.h"

namespace sim {

enum class RecordingUnits { kG, kCounts };

// "g" or "counts", as a user types them; nullopt for anything else.
std::optional<RecordingUnits> recording_units_from_name(std::string_view name);

// A recording that cannot be used as it stands: the message names the file, and the line and
// column of the first bad field where there is one, and can be printed as it is.
class RecordingError : public std::runtime_error {
 public:
  explicit RecordingError(const std::string &message) : std::runtime_error(message) {}
};

class RecordingSource final : public VibrationSource {
 public:
  static constexpr double kDefaultRateHz = 200.0;
  static constexpr double kCountsPerG = 16384.0;

  // Reads the whole recording. Throws RecordingError for a file that cannot be read, a bad
  // field or an empty recording, std::invalid_argument for a rate that is not a positive number.
  static RecordingSource from_csv(const std::string &path, RecordingUnits units,
                                  double rate_hz = kDefaultRateHz);

  // `samples` in g; `origin` names them in messages. Throws like from_csv.
  RecordingSource(std::vector<Acceleration> samples, double rate_hz, const std::string &origin);

  Acceleration sample(Picoseconds time) override;

  std::size_t size() const { return samples_.size(); }
  double rate_hz() const { return rate_hz_; }
  const Acceleration &recorded(std::size_t index) const { return samples_.at(index); }

 private:
  std::vector<Acceleration> samples_;
  double rate_hz_;
};

}  // namespace sim
