#include "devices/recording.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

constexpr std::size_t kAxes = 3;

}  // namespace

RecordingSource RecordingSource::from_files(const std::vector<std::string> &paths,
                                            const tova::recording::ReadOptions &options,
                                            std::optional<double> rate_hz, bool loop) {
  std::vector<Acceleration> samples;
  std::uint64_t saturated = 0;
  std::optional<std::string> first_saturated;
  // The time columns' rate over all files: their sample intervals over their time spans.
  double timed_intervals = 0, timed_seconds = 0;
  for (const std::string &path : paths) {
    tova::recording::RecordingReader reader(path, options);
    tova::recording::Sample sample;
    while (reader.next(sample)) {
      if (samples.size() == kMaxSamples) {
        throw tova::recording::RecordingError(path + ": the recordings hold more than " + std::to_string(kMaxSamples) +
                                              " samples, the most a replay holds in memory; replay a part of them");
      }
      Acceleration g{};
      for (std::size_t axis = 0; axis < kAxes; ++axis) {
        if (!std::isfinite(sample.counts[axis])) {
          throw tova::recording::RecordingError(reader.where(sample.place) +
                                                ": a NaN or an infinity, which a sensor cannot report "
                                                "(expected finite values)");
        }
        g[axis] = static_cast<double>(sample.counts[axis]) / kCountsPerG;
      }
      samples.push_back(g);
    }
    saturated += reader.saturated();
    if (!first_saturated && reader.first_saturated()) first_saturated = reader.where(*reader.first_saturated());
    if (reader.has_time_column() && reader.samples() >= 2) {
      const double span = *reader.last_time() - *reader.first_time();
      if (!(span > 0)) {
        throw tova::recording::RecordingError(path + ": the time column does not advance from the first sample to "
                                                     "the last, so it gives no rate (expected increasing times)");
      }
      timed_intervals += static_cast<double>(reader.samples() - 1);
      timed_seconds += span;
    }
  }
  RateFrom from = RateFrom::kOption;
  if (!rate_hz) {
    from = timed_seconds > 0 ? RateFrom::kTimeColumn : RateFrom::kDefault;
    rate_hz = timed_seconds > 0 ? timed_intervals / timed_seconds : kDefaultRateHz;
  }
  const std::string origin = paths.size() == 1 ? paths.front() : std::to_string(paths.size()) + " recordings";
  RecordingSource source(std::move(samples), *rate_hz, origin, loop);
  source.rate_from_ = from;
  source.saturated_ = saturated;
  source.first_saturated_ = std::move(first_saturated);
  return source;
}

RecordingSource::RecordingSource(std::vector<Acceleration> samples, double rate_hz, const std::string &origin,
                                 bool loop)
    : samples_(std::move(samples)), rate_hz_(rate_hz), loop_(loop) {
  if (!(rate_hz >= kMinRateHz && rate_hz <= kMaxRateHz)) {
    throw std::invalid_argument(origin + ": a replay rate of " + std::to_string(rate_hz) +
                                " Hz is outside what a replay takes, 0.001 Hz to 1 MHz");
  }
  if (samples_.empty()) throw tova::recording::RecordingError("recording " + origin + " holds no samples");
}

Picoseconds RecordingSource::duration() const {
  return static_cast<Picoseconds>(std::ceil(static_cast<double>(samples_.size()) / rate_hz_ *
                                            static_cast<double>(kPsPerSecond)));
}

Acceleration RecordingSource::sample(Picoseconds time) {
  // Position in recorded samples. The rate's bounds keep it finite; in double the fraction
  // stays exact to far below a sample for runs of days.
  double position = static_cast<double>(time) * rate_hz_ / static_cast<double>(kPsPerSecond);
  double whole = std::floor(position);
  double fraction = position - whole;
  std::size_t count = samples_.size();
  if (!loop_ && whole >= static_cast<double>(count - 1)) return samples_.back();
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
