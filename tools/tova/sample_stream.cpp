#include "sample_stream.h"

#include "f32_reader.h"
#include "input_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "TovaCore.h"

namespace tova::tool {
namespace {

constexpr std::size_t kValuesPerBuffer = std::size_t{DATA_INPUT_USER} * AXIS_NUMBER;

std::string read_whole_file(const std::string &path) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw InputError(path + ": is a directory, not a recording");
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw InputError(path + ": cannot open (" +
                     (errno ? std::strerror(errno) : "unknown reason") + ")");
  }
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw InputError(path + ": read error");
  return bytes;
}

}  // namespace

std::size_t SampleStream::sample_count() const { return values.size() / AXIS_NUMBER; }

std::size_t SampleStream::buffer_count() const { return values.size() / kValuesPerBuffer; }

std::size_t SampleStream::trailing_samples() const {
  return (values.size() % kValuesPerBuffer) / AXIS_NUMBER;
}

const float *SampleStream::buffer(std::size_t index) const {
  return values.data() + index * kValuesPerBuffer;
}

InputFormat detect_format(std::string_view bytes) {
  const bool text = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 || byte == '\t' || byte == '\r' || byte == '\n';
  });
  return text ? InputFormat::csv : InputFormat::f32;
}

SampleStream load_sample_stream(const std::vector<std::string> &paths, InputFormat format,
                                std::optional<Units> units) {
  SampleStream stream;
  for (const std::string &path : paths) {
    const std::string bytes = read_whole_file(path);
    const InputFormat chosen = format == InputFormat::automatic ? detect_format(bytes) : format;
    const std::vector<float> values =
        chosen == InputFormat::csv ? parse_csv(bytes, path, units) : parse_f32(bytes, path);
    stream.values.insert(stream.values.end(), values.begin(), values.end());
  }
  return stream;
}

}  // namespace tova::tool
