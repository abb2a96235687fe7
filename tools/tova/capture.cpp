#include "capture.h"

#include "input_error.h"

#include "common/excerpt.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <termios.h>
#include <unistd.h>

#include "TovaCore.h"

namespace tova::tool {
namespace {

// Lines before the header, and the length of any line, beyond which the port is not carrying
// the capture image's output.
constexpr std::size_t kMaxLinesBeforeHeader = 1000;
constexpr std::size_t kMaxLineBytes = 256;

using Clock = std::chrono::steady_clock;

class SerialLines {
 public:
  SerialLines(const std::string &port, double timeout_s) : port_(port), timeout_s_(timeout_s) {
    fd_ = ::open(port.c_str(), O_RDONLY | O_NOCTTY);
    if (fd_ < 0) throw InputError(port + ": cannot open (" + std::strerror(errno) + ")");
    if (isatty(fd_)) {
      // 115200 8N1, raw: the capture image's console.
      termios settings{};
      if (tcgetattr(fd_, &settings) != 0) fail("cannot read its terminal settings");
      cfmakeraw(&settings);
      cfsetispeed(&settings, B115200);
      cfsetospeed(&settings, B115200);
      settings.c_cflag |= CLOCAL | CREAD;
      if (tcsetattr(fd_, TCSANOW, &settings) != 0) fail("cannot set 115200 8N1 raw");
    }
  }
  ~SerialLines() { ::close(fd_); }
  SerialLines(const SerialLines &) = delete;
  SerialLines &operator=(const SerialLines &) = delete;

  // The next line without its CR LF, and when its first byte arrived.
  std::string next(Clock::time_point &arrived) {
    std::string line;
    bool started = false;
    for (;;) {
      if (begin_ == end_) refill();
      const char c = buffer_[begin_++];
      if (!started) {
        arrived = last_read_;
        started = true;
      }
      if (c == '\n') break;
      if (line.size() == kMaxLineBytes) {
        throw InputError(port_ + ": line " + std::to_string(line_number_ + 1) + " is longer than " +
                         std::to_string(kMaxLineBytes) + " bytes; is the capture image running at 115200 baud?");
      }
      line.push_back(c);
    }
    ++line_number_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  std::size_t line_number() const { return line_number_; }
  [[noreturn]] void fail(const std::string &why) const { throw InputError(port_ + ": " + why); }

 private:
  void refill() {
    pollfd waiting{fd_, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(timeout_s_ * 1000));
    if (ready < 0) fail(std::string("cannot wait for data (") + std::strerror(errno) + ")");
    if (ready == 0) {
      fail("no data for " + std::to_string(static_cast<int>(timeout_s_)) +
           " s (is the board running tova_fan_capture? --timeout waits longer)");
    }
    const ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
    // A pty whose other side has closed reads EIO; a file ends with 0.
    if (got <= 0) fail("closed after " + std::to_string(line_number_) + " lines, before the buffers asked for");
    last_read_ = Clock::now();
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
  }

  std::string port_;
  double timeout_s_;
  int fd_ = -1;
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
  std::size_t line_number_ = 0;
  Clock::time_point last_read_;
};

template <typename Number>
bool take_number(std::string_view &text, Number &value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return false;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return true;
}

bool take(std::string_view &text, std::string_view expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(expected.size());
  return true;
}

// "# buffer 3: 256 samples in 957 ms"
bool buffer_line(std::string_view text, unsigned long &number, std::uint64_t &ms) {
  unsigned samples = 0;
  return take(text, "# buffer ") && take_number(text, number) && take(text, ": ") && take_number(text, samples) &&
         samples == DATA_INPUT_USER && take(text, " samples in ") && take_number(text, ms) && take(text, " ms") &&
         text.empty();
}

// "-12,345,16384": three counts of a 16-bit part.
bool sample_line(std::string_view text) {
  for (int axis = 0; axis < 3; ++axis) {
    int value = 0;
    if (!take_number(text, value) || value < -32768 || value > 32767) return false;
    if (axis < 2 && !take(text, ",")) return false;
  }
  return text.empty();
}

}  // namespace

CaptureResult capture(const CaptureOptions &options, std::ostream &out) {
  SerialLines port(options.port, options.timeout_s);
  Clock::time_point arrived;
  for (std::size_t skipped = 0;; ++skipped) {
    const std::string line = port.next(arrived);
    if (line == "x,y,z") break;
    if (line.starts_with("Learning process") || line.starts_with("Prediction process")) {
      port.fail("the board runs tova_fan, which learns and detects; flash tova_fan_capture to record");
    }
    if (skipped == kMaxLinesBeforeHeader) {
      port.fail(std::to_string(kMaxLinesBeforeHeader) + " lines without the capture header x,y,z (the last was " +
                common::quoted_excerpt(line) + "); is the board running tova_fan_capture?");
    }
  }
  out << "# tova capture from " << options.port << ": " << options.buffers << " buffers of " << DATA_INPUT_USER
      << " samples, raw counts\nx,y,z\n";

  CaptureResult result;
  Clock::time_point first_start, last_start;
  for (std::size_t buffer = 0; buffer < options.buffers; ++buffer) {
    const std::string heading = port.next(arrived);
    unsigned long number = 0;
    std::uint64_t ms = 0;
    if (!buffer_line(heading, number, ms)) {
      port.fail("line " + std::to_string(port.line_number()) + ": " + common::quoted_excerpt(heading) +
                " where a buffer's first line was expected (# buffer N: 256 samples in T ms)");
    }
    if (buffer == 0) first_start = arrived;
    last_start = arrived;
    out << heading << '\n';
    for (int sample = 0; sample < DATA_INPUT_USER; ++sample) {
      const std::string line = port.next(arrived);
      if (!sample_line(line)) {
        port.fail("line " + std::to_string(port.line_number()) + ": " + common::quoted_excerpt(line) +
                  " is not a sample (expected x,y,z counts from -32768 to 32767); the line was garbled or lost");
      }
      out << line << '\n';
    }
    result.board_ms += ms;
    ++result.buffers;
    result.samples += DATA_INPUT_USER;
  }
  if (result.board_ms > 0) {
    result.board_rate_hz = static_cast<double>(result.samples) / (static_cast<double>(result.board_ms) / 1000.0);
  }
  const double spread = std::chrono::duration<double>(last_start - first_start).count();
  if (result.buffers > 1 && spread > 0) {
    result.arrival_rate_hz = static_cast<double>((result.buffers - 1) * DATA_INPUT_USER) / spread;
  }
  return result;
}

}  // namespace tova::tool

#include "common/cli_checks.h"
#include "common/exit_status.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace tova::tool {

namespace {

constexpr const char *kCaptureFooter = R"(Capture
  The board runs the capture image, tova_fan_capture (built beside tova_fan): the same
  bring-up and the same sampling as tova_fan, but it prints every buffer's raw samples instead
  of learning and detecting. PORT is its serial console (115200 8N1), or the pseudo-terminal
  that tova-sim --uart-pty names. The CSV written (a comment, the header x,y,z, and per buffer a
  comment line and 256 lines of counts) is read back by tova run and tova evaluate as counts.
  The sampling rate is stated twice: by the board's own tick within each buffer, and by the
  lines' arrival on this computer over all buffers, the pauses between buffers included (on
  tova-sim that is wall time, not the board's virtual time).

)";

}  // namespace

CLI::App *add_capture_command(CLI::App &app, CaptureCommand &command) {
  CLI::App *sub = app.add_subcommand("capture", "record raw buffers from a board running tova_fan_capture");
  sub->footer(std::string(kCaptureFooter) + common::exit_status_help(common::Tool::kTova));
  sub->add_option("PORT", command.options.port, "serial port of the board (or tova-sim's pty)")->required();
  sub->add_option("--buffers", command.options.buffers, "buffers of 256 samples to record")
      ->check(common::whole_number_check({1, 100000}))
      ->capture_default_str();
  sub->add_option("-o,--output", command.output_path, "CSV file to write (default: standard output)");
  sub->add_option("--timeout", command.options.timeout_s, "seconds to wait for a byte before giving up")
      ->check(common::real_number_check({"a number of seconds", 0.1, 3600}))
      ->capture_default_str();
  return sub;
}

int run_capture(const CaptureCommand &command) {
  CaptureResult result;
  if (command.output_path.empty()) {
    result = capture(command.options, std::cout);
    std::cout.flush();
    if (!std::cout) throw InputError("writing the capture to standard output failed");
  } else {
    // Written beside the target and renamed once whole: a failed capture leaves no half file.
    const std::string partial = command.output_path + ".part";
    try {
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      if (!out) throw InputError(command.output_path + ": cannot write (" + std::strerror(errno) + ")");
      result = capture(command.options, out);
      out.close();
      if (!out) throw InputError(command.output_path + ": writing failed");
      if (std::rename(partial.c_str(), command.output_path.c_str()) != 0)
        throw InputError(command.output_path + ": cannot write (" + std::strerror(errno) + ")");
    } catch (...) {
      std::remove(partial.c_str());
      throw;
    }
  }
  char rates[512];
  char board[128] = "unknown (the board's tick gave 0 ms)";
  char arrival[128] = "not measured with one buffer";
  if (result.board_rate_hz) {
    std::snprintf(board, sizeof board, "%.1f Hz within a buffer (%llu samples in %llu ms)", *result.board_rate_hz,
                  static_cast<unsigned long long>(result.samples), static_cast<unsigned long long>(result.board_ms));
  }
  if (result.arrival_rate_hz) {
    std::snprintf(arrival, sizeof arrival, "%.1f samples per second, pauses between buffers included",
                  *result.arrival_rate_hz);
  }
  std::snprintf(rates, sizeof rates, "tova capture: %zu buffers (%llu samples) from %s\n  sampling rate by the board's tick: %s\n  by arrival here: %s\n",
                result.buffers, static_cast<unsigned long long>(result.samples), command.options.port.c_str(), board,
                arrival);
  std::cerr << rates;
  return common::exit_code(common::ExitStatus::kDone);
}

}  // namespace tova::tool
