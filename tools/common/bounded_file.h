// Reading a whole file that a user names, up to a limit: a scenario, a firmware image. The
// read stops one byte past the limit, so /dev/zero, a FIFO or a file that grows while it is
// read costs no more memory than the limit.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace tova::common {

// The file could not be read whole: what() is "<path>: <problem>", problem() the part after
// the path, for callers that name the file in a form of their own.
class FileReadError : public std::runtime_error {
 public:
  FileReadError(const std::string &path, const std::string &problem)
      : std::runtime_error(path + ": " + problem), problem_(problem) {}
  const std::string &problem() const { return problem_; }

 private:
  std::string problem_;
};

// "1 MiB", "64 MiB", "512 KiB" or "1000 bytes": a limit as --help and messages state it.
std::string size_text(std::size_t bytes);

// The bytes of `path`; throws FileReadError when it cannot be opened or read, is a directory,
// or holds more than `limit` bytes ("holds more than 1 MiB, the most read for <what>").
std::string read_bounded_file(const std::string &path, std::size_t limit, const std::string &what);

}  // namespace tova::common
