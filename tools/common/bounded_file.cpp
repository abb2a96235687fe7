#include "bounded_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace tova::common {

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = kKiB * kKiB;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + " bytes";
}

std::string read_bounded_file(const std::string &path, std::size_t limit, const std::string &what) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) throw FileReadError(path, "is a directory");
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) throw FileReadError(path, std::string("cannot be opened (") + std::strerror(errno) + ")");

  std::string bytes;
  char chunk[64 * 1024];
  while (true) {
    // Never more than one byte past the limit: enough to know the file is too large.
    const std::size_t wanted = std::min(sizeof chunk, limit + 1 - bytes.size());
    const std::size_t got = std::fread(chunk, 1, wanted, file.get());
    bytes.append(chunk, got);
    if (bytes.size() > limit) {
      throw FileReadError(path, "holds more than " + size_text(limit) + ", the most read for " + what);
    }
    if (got < wanted) break;
  }
  if (std::ferror(file.get())) throw FileReadError(path, std::string("could not be read (") + std::strerror(errno) + ")");
  return bytes;
}

}  // namespace tova::common
