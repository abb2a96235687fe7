// A scenario played on the simulated board. A board that offers --scenario does three things:
//
//   ScenarioRun run(load_scenario(name_or_file), seed);        before the accelerometer is built
//   Accelerometer accelerometer(clock, log, run.vibration());   the scenario's fan is its source
//   run.start(clock, {accelerometer, i2c1, gpio_c, usart2, [&] { reset_without_power_loss(); }}, stderr);
//
// and, when the user gave no stop of their own, stops at run.length(). The reset callback runs
// inside a clock event: a board that cannot reset its core there defers it to the next stop.
//
// start() schedules the events; each moment is told on `narration` as one line
//   tova-sim: scenario: 40.000000 s, after 35 console lines: imbalance begins
// so that a reader of the console knows which lines came before it. The button is B1 on PC13,
// low while pressed; released, the board's pull-up holds it high again.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "devices/accelerometer.h"
#include "periph/gpio.h"
#include "periph/i2c.h"
#include "periph/usart.h"
#include "scenario/faulty_fan.h"
#include "scenario/scenario.h"
#include "scenario/timeline.h"

namespace sim {

struct ScenarioBoard {
  Accelerometer &accelerometer;
  I2c &i2c;
  Gpio &port_c;
  Usart &usart;
  std::function<void()> reset;  // a reset without power loss
};

// The targets of a scenario's timeline on a board's own models.
TimelineTargets board_targets(const ScenarioBoard &board);

class ScenarioRun {
 public:
  static constexpr unsigned kButtonPin = 13;  // B1 on PC13

  ScenarioRun(Scenario scenario, uint64_t seed);

  const Scenario &scenario() const { return scenario_; }
  // How long a run of the scenario lasts, as its file says.
  Picoseconds length() const { return scenario_time(scenario_.seconds); }
  VibrationSource &vibration() { return fan_; }

  // Schedules the scenario's events on `clock`; `narration` may be null for silence. Called once.
  void start(Clock &clock, const ScenarioBoard &board, std::FILE *narration);

 private:
  Scenario scenario_;
  FaultyFan fan_;
  uint64_t console_lines_ = 0;
  std::unique_ptr<Timeline> timeline_;
};

}  // namespace sim
