// The timeline acts on the board's parts at the events' virtual times, to the picosecond, and
// undoes what has a duration when it has run out.
#include <gtest/gtest.h>

#include "case_name.h"

#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "scenario/timeline.h"

namespace sim {
namespace {

struct Recorded {
  Picoseconds when;
  std::string what;
  bool operator==(const Recorded &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Recorded &r) { return out << r.when << " " << r.what; }

// Fake board parts that write down what was done to them and when.
struct FakeBoard {
  Clock clock;
  std::vector<Recorded> actions;
  std::vector<Recorded> told;

  void note(std::string what) { actions.push_back({clock.now(), std::move(what)}); }

  TimelineTargets targets() {
    TimelineTargets t;
    auto flag = [this](const char *name) {
      return [this, name](bool on) { note(std::string(name) + (on ? " on" : " off")); };
    };
    t.sensor_acknowledges = flag("acknowledge");
    t.sensor_frozen = flag("freeze");
    t.sensor_saturated = flag("saturate");
    t.sensor_identity = [this](uint8_t id) { note("identity " + std::to_string(id)); };
    t.bus_stuck = flag("stuck");
    t.uart_held = flag("hold");
    t.button_down = flag("button");
    t.reset = [this] { note("reset"); };
    return t;
  }

  Timeline::Observer observer() {
    return [this](Picoseconds when, const std::string &what) { told.push_back({when, what}); };
  }
};

constexpr Picoseconds kS = kPsPerSecond;

Scenario scenario_of(const std::string &events) {
  return parse_scenario(R"({"description": "t", "seconds": 100, "events": [)" + events + "]}", "timeline.json");
}

TEST(Timeline, EachEventActsAtItsTimeAndNotOnePicosecondBefore) {
  FakeBoard board;
  Scenario s = scenario_of(R"(
      {"type": "sensor_silent", "at": 2.5},
      {"type": "stuck_bus", "at": 1, "duration": 0.25},
      {"type": "sensor_identity", "at": 3, "identity": 107},
      {"type": "reset", "at": 4})");
  Timeline timeline(board.clock, s, board.targets(), board.observer());

  board.clock.advance_to(1 * kS - 1);
  EXPECT_TRUE(board.actions.empty());
  board.clock.advance_to(1 * kS);
  EXPECT_EQ(board.actions, (std::vector<Recorded>{{1 * kS, "stuck on"}}));
  board.clock.advance_to(10 * kS);
  EXPECT_EQ(board.actions, (std::vector<Recorded>{{1 * kS, "stuck on"},
                                                  {1 * kS + kS / 4, "stuck off"},
                                                  {2 * kS + kS / 2, "acknowledge off"},
                                                  {3 * kS, "identity 107"},
                                                  {4 * kS, "reset"}}));
  EXPECT_EQ(board.told, (std::vector<Recorded>{{1 * kS, "stuck_bus begins"},
                                               {1 * kS + kS / 4, "stuck_bus ends"},
                                               {2 * kS + kS / 2, "sensor_silent begins"},
                                               {3 * kS, "sensor_identity begins"},
                                               {4 * kS, "reset"}}));
}

struct SwitchCase {
  const char *name;  // the event type
  const char *begins;
  const char *ends;
};

const SwitchCase kSwitches[] = {
    {"sensor_silent", "acknowledge off", "acknowledge on"},
    {"sensor_frozen", "freeze on", "freeze off"},
    {"sensor_saturated", "saturate on", "saturate off"},
    {"stuck_bus", "stuck on", "stuck off"},
    {"uart_busy", "hold on", "hold off"},
    {"button_press", "button on", "button off"},
};

class TimelineSwitch : public testing::TestWithParam<SwitchCase> {};

TEST_P(TimelineSwitch, TurnsItsTargetAndTurnsItBackAfterTheDuration) {
  FakeBoard board;
  Scenario s = scenario_of(std::string(R"({"type": ")") + GetParam().name + R"(", "at": 5, "duration": 2})");
  Timeline timeline(board.clock, s, board.targets());
  board.clock.advance_to(100 * kS);
  EXPECT_EQ(board.actions, (std::vector<Recorded>{{5 * kS, GetParam().begins}, {7 * kS, GetParam().ends}}));
}

INSTANTIATE_TEST_SUITE_P(Table, TimelineSwitch, testing::ValuesIn(kSwitches), test::CaseName());

TEST(Timeline, WithoutDurationAFaultLastsAndAPressIsShort) {
  FakeBoard board;
  Scenario s = scenario_of(R"({"type": "sensor_frozen", "at": 1}, {"type": "button_press", "at": 2})");
  Timeline timeline(board.clock, s, board.targets());
  board.clock.advance_to(100 * kS);
  EXPECT_EQ(board.actions, (std::vector<Recorded>{{1 * kS, "freeze on"}, {2 * kS, "button on"}, {2 * kS + kS / 10, "button off"}}));
}

TEST(Timeline, MechanicalFaultsAreAnnouncedWithoutActingOnTheBoard) {
  FakeBoard board;
  Scenario s = scenario_of(R"({"type": "imbalance", "at": 3, "amplitude_g": 0.1, "ramp": 2})");
  Timeline timeline(board.clock, s, board.targets(), board.observer());
  board.clock.advance_to(100 * kS);
  EXPECT_TRUE(board.actions.empty());
  EXPECT_EQ(board.told, (std::vector<Recorded>{{3 * kS, "imbalance begins"}}));
}

TEST(Timeline, RefusesAScenarioThatNeedsAPartTheBoardLacks) {
  FakeBoard board;
  TimelineTargets targets = board.targets();
  targets.reset = nullptr;
  EXPECT_THROW(Timeline(board.clock, scenario_of(R"({"type": "reset", "at": 1})"), targets), std::invalid_argument);
}

TEST(Timeline, GoneBeforeItsEventsLeavesNothingOnTheClock) {
  FakeBoard board;
  {
    Timeline timeline(board.clock, scenario_of(R"({"type": "reset", "at": 1}, {"type": "reset", "at": 2})"),
                      board.targets());
    board.clock.advance_to(1 * kS);
  }
  board.clock.advance_to(100 * kS);
  EXPECT_EQ(board.actions, (std::vector<Recorded>{{1 * kS, "reset"}}));
  EXPECT_FALSE(board.clock.has_pending());
}

}  // namespace
}  // namespace sim
