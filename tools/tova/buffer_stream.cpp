#include "buffer_stream.h"

#include <utility>

namespace tova::tool {

BufferStream::BufferStream(std::vector<std::string> paths, const recording::ReadOptions &options)
    : paths_(std::move(paths)), options_(options) {}

void BufferStream::close_file() {
  saturated_ += reader_->saturated();
  if (!first_saturated_ && reader_->first_saturated()) first_saturated_ = reader_->where(*reader_->first_saturated());
  rates_.push_back(recording::rate_from_time(*reader_));
  file_samples_.push_back(reader_->samples());
  reader_.reset();
}

bool BufferStream::next_sample(recording::Sample &sample) {
  for (;;) {
    if (!reader_) {
      if (next_file_ == paths_.size()) return false;
      reader_ = std::make_unique<recording::RecordingReader>(paths_[next_file_], options_);
      ++next_file_;
    }
    if (reader_->next(sample)) {
      ++samples_;
      return true;
    }
    close_file();
  }
}

bool BufferStream::next(Buffer &buffer, BufferOrigin &origin) {
  recording::Sample sample;
  while (filled_ < DATA_INPUT_USER) {
    if (!next_sample(sample)) return false;
    if (filled_ == 0) {
      origin.file = next_file_ - 1;
      origin.path = reader_->path();
      origin.place_name = reader_->place_name();
      origin.place = sample.place;
      origin.first_sample = reader_->samples() - 1;
    }
    for (std::size_t axis = 0; axis < AXIS_NUMBER; ++axis) buffer[filled_ * AXIS_NUMBER + axis] = sample.counts[axis];
    ++filled_;
  }
  origin.spans_files = next_file_ - 1 != origin.file;
  filled_ = 0;
  return true;
}

}  // namespace tova::tool
