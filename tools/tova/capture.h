// `tova capture`: records buffers of raw samples from a board running the capture image
// (tova_fan_capture) over its serial console, or from tova-sim's --uart-pty, into a CSV file
// that `tova run` and `tova evaluate` read back.
//
// The image prints "x,y,z" once, then for every buffer a comment line
// "# buffer N: 256 samples in T ms" (T by the board's own millisecond tick) and 256 lines of
// counts "x,y,z". Anything before the header (the greeting) is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace tova::tool {

struct CaptureOptions {
  std::string port;
  std::size_t buffers = 10;
  double timeout_s = 10;  // the longest wait for a byte
};

struct CaptureResult {
  std::size_t buffers = 0;
  std::uint64_t samples = 0;
  // By the board's tick: samples per second within a buffer, from the buffers' "in T ms".
  std::optional<double> board_rate_hz;
  std::uint64_t board_ms = 0;  // sum of T over the buffers
  // By arrival on the host: samples per second from the first buffer's start to the last's,
  // the pauses between buffers included (none with one buffer).
  std::optional<double> arrival_rate_hz;
};

// Reads `options.buffers` buffers from the port and writes them to `out`: a comment naming the
// port, the header "x,y,z", and each buffer's comment line and samples. Throws InputError for a
// port that cannot be opened or configured, a time-out, a line that is not what the capture
// image prints (quoted in part, with its line number), or the port closing early.
CaptureResult capture(const CaptureOptions &options, std::ostream &out);

}  // namespace tova::tool

#include <CLI/CLI.hpp>

namespace tova::tool {

struct CaptureCommand {
  CaptureOptions options;
  std::string output_path;  // empty: standard output
};

CLI::App *add_capture_command(CLI::App &app, CaptureCommand &command);

// Captures and says the rates on standard error; returns the exit status. Throws InputError.
// A file given with -o is written whole or not at all.
int run_capture(const CaptureCommand &command);

}  // namespace tova::tool
