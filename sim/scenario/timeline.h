// A scenario's events on the board's virtual clock. The sensor, bus, UART, button and reset
// events act on the board through TimelineTargets at their times, and those with a duration
// are undone when it has run out; the mechanical faults act through the vibration alone
// (FaultyFan), so here they are only announced. Every moment is reported to an observer, which
// lets a run say what happened when.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "scenario/scenario.h"

namespace sim {

// What the board lets a scenario do to it. A target a scenario needs and the board left empty
// is refused when the timeline is built.
struct TimelineTargets {
  std::function<void(bool)> sensor_acknowledges;
  std::function<void(bool)> sensor_frozen;
  std::function<void(bool)> sensor_saturated;
  std::function<void(uint8_t)> sensor_identity;
  std::function<void(bool)> bus_stuck;
  std::function<void(bool)> uart_held;
  std::function<void(bool)> button_down;
  std::function<void()> reset;
};

// Seconds of a scenario file as ticks of the virtual clock, to the nearest picosecond.
Picoseconds scenario_time(double seconds);

class Timeline {
 public:
  // `what` reads like "stuck_bus begins", "stuck_bus ends", "reset".
  using Observer = std::function<void(Picoseconds when, const std::string &what)>;

  // Schedules every event of `scenario` on `clock`. Throws std::invalid_argument when an event
  // needs a target that `targets` leaves empty.
  Timeline(Clock &clock, const Scenario &scenario, TimelineTargets targets, Observer observer = {});
  ~Timeline();
  Timeline(const Timeline &) = delete;
  Timeline &operator=(const Timeline &) = delete;

 private:
  void schedule(double at_s, std::string what, std::function<void()> action);
  void schedule_board_event(const BoardEvent &event);

  Clock &clock_;
  TimelineTargets targets_;
  Observer observer_;
  std::vector<Clock::EventId> pending_;
};

}  // namespace sim
