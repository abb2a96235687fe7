// A recording that cannot be read as it stands. The message names the file, and the line and
// column where there is one, says what was expected, and is printed as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace tova::recording {

class RecordingError : public std::runtime_error {
 public:
  explicit RecordingError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace tova::recording
