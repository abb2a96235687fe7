// A scenario: the fan the board's accelerometer sits on and what happens to the fan, the sensor
// and the board at given virtual times. It is written as a small JSON file:
//
//   {
//     "description": "One line saying what the run shows",
//     "seconds": 90,                       how long a run needs to tell the story, virtual seconds
//     "fan": {                             every field optional; absent ones keep FanParameters' defaults
//       "rotation_hz": 12.5, "harmonics_g": [0.03, 0.01, 0.004], "blade_count": 3,
//       "blade_pass_g": 0.012, "axial_coupling": 0.3, "noise_g": 0.004,
//       "shaft_axis": "z", "gravity_axis": "z", "gravity_g": 1.0,
//       "background_noise_g": 0.002        vibration that is not the fan's and stays when it stops
//     },
//     "events": [ { "at": 40, "type": "imbalance", "amplitude_g": 0.06, "ramp": 5 }, ... ]
//   }
//
// Event types and their own fields ("at" is every event's start, seconds of virtual time from
// power-on; "ramp" the seconds a mechanical fault takes to grow to full strength, 0 if absent):
//   imbalance       amplitude_g: added to the rotation frequency (1x) component
//   misalignment    amplitude_g: added to the twice-rotation (2x) component, radial and axial
//   bearing_wear    impulse_g, impulses_per_revolution, resonance_hz, ring_s: a defect struck
//                   impulses_per_revolution times a turn, each blow ringing a housing resonance
//   blade_damage    speed_factor (0 to 1]: the rotation slows to that share of its speed;
//                   blade_pass_factor: the blade-pass tone's amplitude is multiplied by it
//   fan_stopped     the fan spins down to a standstill over the ramp
//   loose_mounting  impact_g: a knock once a turn, strong enough to drive a +-2 g part to its rails;
//                   subharmonic_g: the half-order rattle of a part that lifts every other turn
//   sensor_silent   the accelerometer no longer acknowledges its address
//   sensor_frozen   its output registers keep their last sample
//   sensor_saturated  every axis reads its rail
//   sensor_identity identity: the byte its identity register reads from then on
//   stuck_bus       SDA held low: every I2C transfer fails
//   uart_busy       the USART's transmitter stalls
//   button_press    B1 is held down
//   reset           a reset without power loss (RAM kept, core and peripherals reset)
// The sensor, bus and UART faults and the button take an optional "duration" in seconds, after
// which they end (the button's defaults to 0.1 s); without it they last for the rest of the run.
//
// Every field is checked: a wrong type, an out-of-range value, an unknown or duplicated field
// is a ScenarioError naming the file and the field, e.g.
//   scenario healthy.json: events[2].at: expected a number of seconds
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "devices/fan.h"

namespace sim {

class ScenarioError : public std::runtime_error {
 public:
  explicit ScenarioError(const std::string &message) : std::runtime_error(message) {}
};

struct Imbalance {
  double amplitude_g;
};
struct Misalignment {
  double amplitude_g;
};
struct BearingWear {
  double impulse_g;
  double impulses_per_revolution;
  double resonance_hz;
  double ring_s;
};
struct BladeDamage {
  double speed_factor;
  double blade_pass_factor;
};
struct FanStopped {};
struct LooseMounting {
  double impact_g;
  double subharmonic_g;
};

using MechanicalFaultKind = std::variant<Imbalance, Misalignment, BearingWear, BladeDamage, FanStopped, LooseMounting>;

// A change of the machine itself: it reaches the board only through the vibration.
struct MechanicalFault {
  double at_s;
  double ramp_s;
  MechanicalFaultKind kind;
};

enum class BoardEventKind {
  kSensorSilent,
  kSensorFrozen,
  kSensorSaturated,
  kSensorIdentity,
  kStuckBus,
  kUartBusy,
  kButtonPress,
  kReset,
};

// A change of the sensor, the bus, the board or the console, at a virtual time.
struct BoardEvent {
  BoardEventKind kind;
  double at_s;
  std::optional<double> duration_s;  // nullopt: for the rest of the run
  uint8_t identity = 0;              // kSensorIdentity only
};

struct ScenarioFan {
  FanParameters fan;
  double background_noise_g = 0.002;
};

struct Scenario {
  std::string description;
  double seconds;
  ScenarioFan fan;
  std::vector<MechanicalFault> faults;
  std::vector<BoardEvent> board_events;
  // Start of the earliest event of either list, the moment the run stops being healthy;
  // nullopt for a scenario without events.
  std::optional<double> first_event_s() const;
};

// `origin` names the text in error messages (a file name).
Scenario parse_scenario(std::string_view json_text, const std::string &origin);

// The name a scenario file's events use for a type, e.g. "bearing_wear".
const char *event_type_name(const MechanicalFaultKind &kind);
const char *event_type_name(BoardEventKind kind);

}  // namespace sim
