#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/exit_codes.h"
#include "cli/virtual_seconds.h"
#include "scenario/scenario_library.h"

namespace sim::cli {
namespace {

std::string scenario_names_text() {
  std::string text;
  for (const std::string &name : scenario_names()) text += (text.empty() ? "" : ", ") + name;
  return text;
}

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

}  // namespace

ParsedOptions parse_options(int argc, char **argv) {
  CLI::App app{"tova-sim: runs the tova_fan firmware image on a simulated STM32F401RE board"};
  ParsedOptions parsed;
  Options &options = parsed.options;
  BoardOptions &board = options.board;
  std::optional<double> seconds;
  std::optional<double> reset_at;
  std::string who_am_i_text;
  std::string units_name = "g";

  app.add_option("image", options.image_path, "firmware image (tova_fan.elf)")->required();
  app.add_option("--predictions", board.stop_after_predictions, "stop after N prediction lines")
      ->check(whole_number(1));
  app.add_option("--seconds", seconds, "stop after T seconds of virtual time")->check(kVirtualSeconds);
  app.add_option("--seed", board.seed, "seed of the fan model and of SRAM's power-up content")
      ->check(whole_number(0));
  app.add_option("--who-am-i", who_am_i_text, "identity byte the accelerometer reports, e.g. 0x6a (default 0x22)");
  app.add_flag("--no-sensor", board.no_sensor, "the accelerometer never acknowledges");
  app.add_flag("--stuck-bus", board.stuck_bus, "SDA held low: the I2C bus stays busy");
  app.add_option("--reset-at", reset_at, "reset without power loss at T seconds of virtual time")
      ->check(kVirtualSeconds);
  app.add_option("--dump-buffers", options.dump_buffers_path,
                 "write every buffer handed to learn/detect to FILE (float32 LE)");
  app.add_option("--registers", options.registers_path, "write peripheral registers after bring-up to FILE (JSON)");
  app.add_flag("--fast-wait", board.fast_wait, "fast-forward the firmware's busy wait my_wait (time only)");
  app.add_option("--scenario", options.scenario_name,
                 "play a fault scenario: a shipped name (" + scenario_names_text() + ") or a scenario file");
  auto *accel_from = app.add_option("--accel-from", options.accel_from_path,
                                    "feed the accelerometer a recorded CSV of x,y,z samples (header optional), looped")
                         ->check(CLI::ExistingFile);
  app.add_option("--units", units_name, "units of the --accel-from samples: g or counts (16384 a g)")
      ->check(CLI::IsMember({"g", "counts"}))
      ->needs(accel_from);
  app.add_option("--accel-rate", options.accel_rate_hz, "sample rate of the --accel-from recording in Hz")
      ->check(CLI::PositiveNumber)
      ->needs(accel_from);
  app.add_flag("--uart-pty", options.uart_pty,
               "USART2 also on a pseudo-terminal, its name printed at start, for a terminal program");
  app.add_option("--vcd", options.vcd_path,
                 "write I2C1 SCL/SDA, USART2 TX and the LED (PA5) as a VCD wave trace to FILE");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    parsed.exit_now = app.exit(error);
    return parsed;
  }
  if (!options.accel_from_path.empty() && !options.scenario_name.empty()) {
    std::fprintf(stderr, "tova-sim: --accel-from and --scenario both say what the sensor feels; give one of them\n");
    parsed.exit_now = kExitUsage;
    return parsed;
  }
  if (!who_am_i_text.empty()) {
    char *end = nullptr;
    unsigned long value = std::strtoul(who_am_i_text.c_str(), &end, 0);
    if (end == who_am_i_text.c_str() || *end != '\0' || value > 0xFF) {
      std::fprintf(stderr, "tova-sim: --who-am-i takes one byte, such as 0x22 or 34; got '%s'\n", who_am_i_text.c_str());
      parsed.exit_now = kExitUsage;
      return parsed;
    }
    board.who_am_i = static_cast<uint8_t>(value);
  }
  if (seconds) board.stop_at = seconds_to_ps(*seconds);
  if (reset_at) board.reset_at = seconds_to_ps(*reset_at);
  options.accel_units = *recording_units_from_name(units_name);
  board.console_echo = stdout;
  return parsed;
}

}  // namespace sim::cli
