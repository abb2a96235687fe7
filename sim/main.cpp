// tova-sim: runs the tova_fan firmware image on the simulated board. The console goes to
// standard output byte for byte as USART2 sends it; a summary goes to standard error.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "board.h"
#include "core/hex.h"
#include "devices/recording.h"
#include "register_dump.h"
#include "scenario/scenario_library.h"
#include "scenario/scenario_run.h"
#include "trace/vcd_writer.h"

namespace {

using sim::Board;
using sim::HaltKind;
using sim::Picoseconds;
using sim::RunEnd;

enum ExitCode : int {
  kExitStoppedAsAsked = 0,
  kExitUsage = 1,
  kExitErrorHandler = 2,
  kExitStoppedInLoop = 3,  // fault handler, Default_Handler or another endless loop
  kExitLockup = 4,
};

int exit_code_for(HaltKind kind) {
  switch (kind) {
    case HaltKind::kErrorHandler: return kExitErrorHandler;
    case HaltKind::kLockup: return kExitLockup;
    default: return kExitStoppedInLoop;
  }
}

std::string scenario_names_text() {
  std::string text;
  for (const std::string &name : sim::scenario_names()) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The virtual clock counts picoseconds in 64 bits, which holds about 1.8e7 s.
constexpr double kMaxVirtualSeconds = 1e7;

Picoseconds seconds_to_ps(double seconds) { return static_cast<Picoseconds>(std::round(seconds * 1e12)); }
double ps_to_seconds(Picoseconds ps) { return static_cast<double>(ps) / static_cast<double>(sim::kPsPerSecond); }

// CLI11 converts an unsigned option with strtoull, which takes "-1" for the largest value and
// saturates a number too large: refuse both instead of running with a value nobody asked for.
CLI::Validator whole_number(uint64_t least) {
  return CLI::Validator(
      [least](std::string &text) -> std::string {
        std::string refusal = "'" + text + "' is not a whole number of " + std::to_string(least) + " or more";
        if (text.empty() || text[0] < '0' || text[0] > '9') return refusal;
        char *end = nullptr;
        errno = 0;
        uint64_t value = std::strtoull(text.c_str(), &end, 0);
        if (*end != '\0') return refusal;
        if (errno == ERANGE) return "'" + text + "' does not fit in 64 bits";
        return value < least ? refusal : "";
      },
      least > 0 ? "POSITIVE" : "");
}

// A moment of virtual time in seconds: positive, finite and within the clock's range.
const CLI::Validator kVirtualSeconds(
    [](std::string &text) -> std::string {
      char *end = nullptr;
      double seconds = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
        return "'" + text + "' is not a positive number of seconds";
      if (seconds > kMaxVirtualSeconds) return "'" + text + "' is beyond the virtual clock's 1e7 seconds";
      return "";
    },
    "POSITIVE");

// Appends every buffer handed to the engine, as 768 little-endian float32 values.
class BufferDump {
 public:
  static constexpr uint32_t kFloats = 768;
  BufferDump(Board &board, const std::string &path) : board_(board), path_(path), out_(path, std::ios::binary) {
    if (!out_) throw std::runtime_error("--dump-buffers: cannot create " + path);
    for (const char *function : {"tova_anomalydetection_learn", "tova_anomalydetection_detect"}) {
      uint32_t address = board.symbol_address(function, "--dump-buffers");
      board.processor().on_reach(address, [this] { capture(); });
    }
  }
  void finish() {
    out_.flush();
    if (!out_) throw std::runtime_error("--dump-buffers: writing " + path_ + " failed");
  }
  uint64_t buffers() const { return buffers_; }

 private:
  void capture() {
    uint32_t address = board_.processor().cpu().reg(UC_ARM_REG_R0);
    std::vector<uint8_t> bytes(4 * kFloats);  // the target is little-endian, as the file is
    if (!board_.processor().cpu().read_memory(address, bytes.data(), bytes.size())) {
      board_.log().warn("tova-sim", "buffer argument " + sim::hex(address) + " is not readable memory");
      return;
    }
    out_.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ++buffers_;
  }
  Board &board_;
  std::string path_;
  std::ofstream out_;
  uint64_t buffers_ = 0;
};

// Writes the register dump when main first calls acc_reg_read, that is after bring-up.
class RegisterSnapshot {
 public:
  RegisterSnapshot(Board &board, const std::string &path) : board_(board), path_(path) {
    system_core_clock_ = board.symbol_address("SystemCoreClock", "--registers");
    watch_ = board.processor().on_reach(board.symbol_address("acc_reg_read", "--registers"), [this] { take(); });
  }
  bool written() const { return written_; }
  const std::string &path() const { return path_; }

 private:
  void take() {
    board_.processor().remove_watch(watch_);
    nlohmann::ordered_json dump = sim::register_dump(board_.peripherals());
    uint32_t value = 0;
    if (board_.read_word(system_core_clock_, value)) dump["SystemCoreClock"] = value;
    std::ofstream out(path_);
    out << dump.dump(2) << "\n";
    out.flush();
    if (!out) throw std::runtime_error("--registers: writing " + path_ + " failed");
    written_ = true;
  }
  Board &board_;
  std::string path_;
  uint32_t system_core_clock_ = 0;
  sim::Processor::WatchId watch_ = 0;
  bool written_ = false;
};

void print_summary(Board &board, const std::string &how, double wall_seconds) {
  sim::Processor &cpu = board.processor();
  std::fprintf(stderr, "--- tova-sim summary\n");
  std::fprintf(stderr, "virtual time: %.6f s\n", ps_to_seconds(board.clock().now()));
  std::fprintf(stderr, "instructions: %" PRIu64 " executed, %" PRIu64 " fast-forwarded\n", cpu.executed_instructions(),
               cpu.fast_forwarded_instructions());
  std::fprintf(stderr, "idle time skipped: %.6f s\n", ps_to_seconds(cpu.idle_skipped()));
  std::fprintf(stderr, "wall time: %.3f s\n", wall_seconds);
  std::fprintf(stderr, "LED toggles: %" PRIu64 "\n", board.led_toggles());
  std::fprintf(stderr, "console lines: %" PRIu64 " (%" PRIu64 " predictions)\n", board.console().lines(),
               board.console().prediction_lines());
  std::fprintf(stderr, "warnings: %zu\n", board.log().count());
  for (const std::string &warning : board.log().warnings()) std::fprintf(stderr, "  %s\n", warning.c_str());
  if (size_t unlisted = board.log().count() - board.log().warnings().size(); unlisted > 0)
    std::fprintf(stderr, "  ... and %zu more, each printed above as it happened\n", unlisted);
  std::fprintf(stderr, "ended: %s\n", how.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"tova-sim: runs the tova_fan firmware image on a simulated STM32F401RE board"};
  std::string image_path;
  std::optional<uint64_t> predictions;
  std::optional<double> seconds;
  std::optional<double> reset_at;
  uint64_t seed = 1;
  std::string who_am_i_text;
  bool no_sensor = false, stuck_bus = false, fast_wait = false;
  std::string dump_buffers_path, registers_path, scenario_name;
  std::string accel_from_path, units_name = "g", vcd_path;
  double accel_rate_hz = sim::RecordingSource::kDefaultRateHz;

  app.add_option("image", image_path, "firmware image (tova_fan.elf)")->required();
  app.add_option("--predictions", predictions, "stop after N prediction lines")->check(whole_number(1));
  app.add_option("--seconds", seconds, "stop after T seconds of virtual time")->check(kVirtualSeconds);
  app.add_option("--seed", seed, "seed of the fan model and of SRAM's power-up content")->check(whole_number(0));
  app.add_option("--who-am-i", who_am_i_text, "identity byte the accelerometer reports, e.g. 0x6a (default 0x22)");
  app.add_flag("--no-sensor", no_sensor, "the accelerometer never acknowledges");
  app.add_flag("--stuck-bus", stuck_bus, "SDA held low: the I2C bus stays busy");
  app.add_option("--reset-at", reset_at, "reset without power loss at T seconds of virtual time")
      ->check(kVirtualSeconds);
  app.add_option("--dump-buffers", dump_buffers_path, "write every buffer handed to learn/detect to FILE (float32 LE)");
  app.add_option("--registers", registers_path, "write peripheral registers after bring-up to FILE (JSON)");
  app.add_flag("--fast-wait", fast_wait, "fast-forward the firmware's busy wait my_wait (time only)");
  app.add_option("--scenario", scenario_name,
                 "play a fault scenario: a shipped name (" + scenario_names_text() + ") or a scenario file");
  auto *accel_from = app.add_option("--accel-from", accel_from_path,
                                    "feed the accelerometer a recorded CSV of x,y,z samples (header optional), looped")
                         ->check(CLI::ExistingFile);
  app.add_option("--units", units_name, "units of the --accel-from samples: g or counts (16384 a g)")
      ->check(CLI::IsMember({"g", "counts"}))
      ->needs(accel_from);
  app.add_option("--accel-rate", accel_rate_hz, "sample rate of the --accel-from recording in Hz")
      ->check(CLI::PositiveNumber)
      ->needs(accel_from);
  app.add_option("--vcd", vcd_path, "write I2C1 SCL/SDA, USART2 TX and the LED (PA5) as a VCD wave trace to FILE");
  CLI11_PARSE(app, argc, argv);
  if (!accel_from_path.empty() && !scenario_name.empty()) {
    std::fprintf(stderr, "tova-sim: --accel-from and --scenario both say what the sensor feels; give one of them\n");
    return kExitUsage;
  }

  sim::BoardOptions options;
  options.seed = seed;
  if (!who_am_i_text.empty()) {
    char *end = nullptr;
    unsigned long value = std::strtoul(who_am_i_text.c_str(), &end, 0);
    if (end == who_am_i_text.c_str() || *end != '\0' || value > 0xFF) {
      std::fprintf(stderr, "tova-sim: --who-am-i takes one byte, such as 0x22 or 34; got '%s'\n", who_am_i_text.c_str());
      return kExitUsage;
    }
    options.who_am_i = static_cast<uint8_t>(value);
  }
  options.no_sensor = no_sensor;
  options.stuck_bus = stuck_bus;
  options.fast_wait = fast_wait;
  options.stop_after_predictions = predictions;
  if (seconds) options.stop_at = seconds_to_ps(*seconds);
  if (reset_at) options.reset_at = seconds_to_ps(*reset_at);
  options.console_echo = stdout;

  try {
    sim::ElfImage image = sim::ElfImage::load(image_path);
    // The board is built after the vibration source it feels, but must be destroyed after the
    // scenario: the scenario's timeline cancels its events on the board's clock as it goes.
    std::optional<Board> board_slot;
    std::optional<sim::ScenarioRun> scenario;
    if (!scenario_name.empty()) {
      scenario.emplace(sim::load_scenario(scenario_name), seed);
      options.vibration = &scenario->vibration();
      if (!options.stop_at && !options.stop_after_predictions) options.stop_at = scenario->length();
    }
    std::optional<sim::RecordingSource> recording;
    if (!accel_from_path.empty()) {
      recording.emplace(sim::RecordingSource::from_csv(
          accel_from_path, *sim::recording_units_from_name(units_name), accel_rate_hz));
      options.vibration = &*recording;
    }
    Board &board = board_slot.emplace(image, options);
    std::optional<sim::VcdWriter> trace;
    if (!vcd_path.empty()) {
      trace.emplace(vcd_path);
      trace->attach(board.i2c1(), board.usart2(), board.gpio(sim::GpioPort::kA), Board::kLedPin);
    }
    if (scenario)
      scenario->start(board.clock(),
                      {board.accelerometer(), board.i2c1(), board.gpio(sim::GpioPort::kC), board.usart2(),
                       [&board] { board.request_reset(); }},
                      stderr);
    std::optional<BufferDump> buffers;
    if (!dump_buffers_path.empty()) buffers.emplace(board, dump_buffers_path);
    std::optional<RegisterSnapshot> snapshot;
    if (!registers_path.empty()) snapshot.emplace(board, registers_path);

    auto wall_start = std::chrono::steady_clock::now();
    auto wall_seconds = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    };
    bool progress = isatty(STDERR_FILENO) != 0;
    bool progress_shown = false;
    double progress_shown_at = 0;  // wall seconds; out here because the display runs inside board.run()
    auto clear_progress = [&] {
      if (!progress_shown) return;
      std::fprintf(stderr, "\r\x1b[K");
      std::fflush(stderr);
      progress_shown = false;
    };
    if (progress) {
      board.every(10 * sim::kPsPerMs, [&] {
        double wall = wall_seconds();
        if (wall - progress_shown_at < 0.5) return;
        progress_shown_at = wall;
        std::fprintf(stderr, "\r[%.2f s virtual, %.1f s wall, %" PRIu64 " predictions]\x1b[K",
                     ps_to_seconds(board.clock().now()), wall, board.console().prediction_lines());
        std::fflush(stderr);
        progress_shown = true;
      });
      // On a shared terminal the console's own text must not land behind the progress line.
      if (isatty(STDOUT_FILENO)) board.console().before_echo(clear_progress);
    }

    RunEnd end = board.run();
    clear_progress();
    // A console byte that could not be written is lost; say so rather than end as if it was all there.
    bool console_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int console_errno = errno;
    if (buffers) buffers->finish();
    if (trace) trace->finish(board.clock().now());

    int code = kExitStoppedAsAsked;
    std::string how;
    switch (end) {
      case RunEnd::kPredictions: how = "after " + std::to_string(*predictions) + " prediction lines"; break;
      case RunEnd::kTimeLimit: how = scenario_name.empty() || seconds ? "at the time limit of --seconds" : "at the time limit: the end of the scenario"; break;
      case RunEnd::kStopped: how = "stopped"; break;
      case RunEnd::kHalted: {
        const sim::Halt &halt = *board.processor().halt();
        how = "the firmware stopped for good: " + halt.description + "\n" + sim::format_registers(halt.registers);
        code = exit_code_for(halt.kind);
        break;
      }
    }
    if (snapshot && !snapshot->written()) {
      how += "\n--registers: the firmware never called acc_reg_read, so " + snapshot->path() + " was not written";
      if (code == kExitStoppedAsAsked) code = kExitUsage;
    }
    if (console_failed) {
      how += std::string("\nconsole: writing it to standard output failed (") + std::strerror(console_errno) +
             "), so what was written is incomplete";
      if (code == kExitStoppedAsAsked) code = kExitUsage;
    }
    print_summary(board, how, wall_seconds());
    return code;
  } catch (const std::exception &error) {
    std::fprintf(stderr, "tova-sim: %s\n", error.what());
    return kExitUsage;
  }
}
