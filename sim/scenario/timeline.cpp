#include "scenario/timeline.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace sim {

namespace {

// The switch a board event turns: on at its start, off when its duration has run out.
const std::function<void(bool)> *switch_for(const TimelineTargets &targets, BoardEventKind kind) {
  switch (kind) {
    case BoardEventKind::kSensorSilent: return &targets.sensor_acknowledges;
    case BoardEventKind::kSensorFrozen: return &targets.sensor_frozen;
    case BoardEventKind::kSensorSaturated: return &targets.sensor_saturated;
    case BoardEventKind::kStuckBus: return &targets.bus_stuck;
    case BoardEventKind::kUartBusy: return &targets.uart_held;
    case BoardEventKind::kButtonPress: return &targets.button_down;
    case BoardEventKind::kSensorIdentity:
    case BoardEventKind::kReset: return nullptr;
  }
  return nullptr;
}

bool target_present(const TimelineTargets &targets, BoardEventKind kind) {
  if (kind == BoardEventKind::kSensorIdentity) return static_cast<bool>(targets.sensor_identity);
  if (kind == BoardEventKind::kReset) return static_cast<bool>(targets.reset);
  return static_cast<bool>(*switch_for(targets, kind));
}

}  // namespace

Picoseconds scenario_time(double seconds) {
  return static_cast<Picoseconds>(std::llround(seconds * static_cast<double>(kPsPerSecond)));
}

Timeline::Timeline(Clock &clock, const Scenario &scenario, TimelineTargets targets, Observer observer)
    : clock_(clock), targets_(std::move(targets)), observer_(std::move(observer)) {
  for (const BoardEvent &event : scenario.board_events) {
    if (!target_present(targets_, event.kind)) {
      throw std::invalid_argument(std::string("scenario event ") + event_type_name(event.kind) +
                                  " needs a part of the board that this board does not offer");
    }
  }
  for (const MechanicalFault &fault : scenario.faults) {
    schedule(fault.at_s, std::string(event_type_name(fault.kind)) + " begins", {});
  }
  for (const BoardEvent &event : scenario.board_events) schedule_board_event(event);
}

Timeline::~Timeline() {
  for (Clock::EventId id : pending_) clock_.cancel(id);
}

void Timeline::schedule(double at_s, std::string what, std::function<void()> action) {
  // Events that have happened stay in the list: cancelling an id the clock no longer holds
  // does nothing.
  pending_.push_back(clock_.schedule_at(scenario_time(at_s), [this, what = std::move(what), action = std::move(action)] {
    if (action) action();
    if (observer_) observer_(clock_.now(), what);
  }));
}

void Timeline::schedule_board_event(const BoardEvent &event) {
  const std::string name = event_type_name(event.kind);
  if (event.kind == BoardEventKind::kReset) {
    schedule(event.at_s, name, [this] { targets_.reset(); });
    return;
  }
  if (event.kind == BoardEventKind::kSensorIdentity) {
    uint8_t identity = event.identity;
    schedule(event.at_s, name + " begins", [this, identity] { targets_.sensor_identity(identity); });
    return;
  }
  // A silent sensor is one that stops acknowledging: its switch is the other way round.
  bool on = event.kind != BoardEventKind::kSensorSilent;
  const std::function<void(bool)> &turn = *switch_for(targets_, event.kind);
  schedule(event.at_s, name + " begins", [&turn, on] { turn(on); });
  if (event.duration_s) {
    schedule(event.at_s + *event.duration_s, name + " ends", [&turn, on] { turn(!on); });
  }
}

}  // namespace sim
