#include "scenario/scenario_run.h"

#include <stdexcept>
#include <utility>

namespace sim {

TimelineTargets board_targets(const ScenarioBoard &board) {
  Accelerometer &sensor = board.accelerometer;
  I2c &i2c = board.i2c;
  Gpio &port_c = board.port_c;
  Usart &usart = board.usart;
  TimelineTargets targets;
  targets.sensor_acknowledges = [&sensor](bool answers) { sensor.acknowledge(answers); };
  targets.sensor_frozen = [&sensor](bool frozen) { sensor.freeze(frozen); };
  targets.sensor_saturated = [&sensor](bool saturated) { sensor.saturate(saturated); };
  targets.sensor_identity = [&sensor](uint8_t identity) { sensor.set_identity(identity); };
  targets.bus_stuck = [&i2c](bool stuck) { i2c.set_stuck_bus(stuck); };
  targets.uart_held = [&usart](bool held) { usart.hold_busy(held); };
  targets.button_down = [&port_c](bool down) { port_c.set_input(ScenarioRun::kButtonPin, !down); };
  targets.reset = board.reset;
  return targets;
}

ScenarioRun::ScenarioRun(Scenario scenario, uint64_t seed)
    : scenario_(std::move(scenario)), fan_(scenario_.fan, scenario_.faults, seed) {}

void ScenarioRun::start(Clock &clock, const ScenarioBoard &board, std::FILE *narration) {
  if (timeline_) throw std::logic_error("a scenario run is started once");
  board.usart.on_byte([this](uint8_t value, Picoseconds) {
    if (value == '\n') ++console_lines_;
  });
  Timeline::Observer tell;
  if (narration != nullptr) {
    tell = [this, narration](Picoseconds when, const std::string &what) {
      std::fprintf(narration, "tova-sim: scenario: %.6f s, after %llu console lines: %s\n",
                   static_cast<double>(when) / static_cast<double>(kPsPerSecond),
                   static_cast<unsigned long long>(console_lines_), what.c_str());
      std::fflush(narration);
    };
  }
  timeline_ = std::make_unique<Timeline>(clock, scenario_, board_targets(board), std::move(tell));
}

}  // namespace sim
