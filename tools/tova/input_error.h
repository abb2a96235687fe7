// A fault in what the user handed to `tova`: a file it cannot read or a recording it cannot
// take as it stands. The message names the file (and line and column where there is one)
// and is printed as it is.
#pragma once

#include <stdexcept>
#include <string>

namespace tova::tool {

class InputError : public std::runtime_error {
 public:
  explicit InputError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace tova::tool
