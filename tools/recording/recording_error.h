// A recording that cannot be read as it stands. The message names the file, and the line and
// column where there is one, says what was expected, and is printed as it is.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tova::recording {

class RecordingError : public std::runtime_error {
 public:
  explicit RecordingError(const std::string &message) : std::runtime_error(message) {}
};

// `text` quoted for a message, cut to a readable length: a field of a million characters must
// not make a line of a million characters. Control bytes are shown as \xNN.
std::string excerpt(std::string_view text);

}  // namespace tova::recording
