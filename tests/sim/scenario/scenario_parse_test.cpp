// Scenario files: every malformed field is refused with a message naming the file and the
// field, and every shipped scenario reads.
#include <gtest/gtest.h>

#include "case_name.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "scenario/scenario.h"
#include "scenario/scenario_library.h"

namespace sim {
namespace {

constexpr const char *kOrigin = "test.json";

std::string error_of(const std::string &text) {
  try {
    parse_scenario(text, kOrigin);
  } catch (const ScenarioError &error) {
    return error.what();
  }
  return "(no error)";
}

struct MalformedCase {
  const char *name;
  const char *text;
  const char *message;  // the whole message after "scenario test.json: "
};

constexpr const char *kHead = R"("description": "d", "seconds": 60)";

const MalformedCase kMalformed[] = {
    {"not_json", R"({"description": )", "description: not valid JSON: "},
    {"top_not_object", R"([1, 2])", "expected an object of named fields"},
    {"description_missing", R"({"seconds": 60})", "description: missing"},
    {"description_two_lines", R"({"description": "a\nb", "seconds": 60})", "description: expected one line of text"},
    {"seconds_zero", R"({"description": "d", "seconds": 0})",
     "seconds: expected a number of seconds above 0 and at most 1e+06, not 0"},
    {"unknown_top_field", R"({"description": "d", "seconds": 60, "sconds": 1})", "sconds: unknown field"},
    {"duplicate_field", R"({"description": "d", "seconds": 60, "seconds": 70})", "seconds: the field appears twice"},
    {"duplicate_in_event",
     R"({"description": "d", "seconds": 60, "events": [{"type": "reset", "at": 1}, {"type": "reset", "at": 1, "at": 2}]})",
     "events[1].at: the field appears twice"},
    {"fan_not_object", R"({"description": "d", "seconds": 60, "fan": 3})", "fan: expected an object of named fields"},
    {"fan_axis", R"({"description": "d", "seconds": 60, "fan": {"shaft_axis": "w"}})",
     "fan.shaft_axis: expected one of \"x\", \"y\", \"z\""},
    {"fan_harmonic", R"({"description": "d", "seconds": 60, "fan": {"harmonics_g": [0.1, "big"]}})",
     "fan.harmonics_g[1]: expected an amplitude in g from 0 to 100"},
    // A double cannot hold these: the JSON library refuses them before any field check runs.
    {"number_beyond_double", R"({"description": "d", "seconds": 1e400})",
     "seconds: a number beyond the range of numbers (about 1.8e308)"},
    {"number_beyond_double_in_list", R"({"description": "d", "seconds": 60, "fan": {"harmonics_g": [0.1, -1e400]}})",
     "fan.harmonics_g[1]: a number beyond the range of numbers (about 1.8e308)"},
    {"fan_blades", R"({"description": "d", "seconds": 60, "fan": {"blade_count": 2.5}})",
     "fan.blade_count: expected a whole number from 1 to 100"},
    {"fan_negative_noise", R"({"description": "d", "seconds": 60, "fan": {"noise_g": -1}})",
     "fan.noise_g: expected an amplitude in g from 0 to 100, not -1"},
    {"events_not_list", R"({"description": "d", "seconds": 60, "events": {}})", "events: expected a list of events"},
    {"event_at_text",
     R"({"description": "d", "seconds": 60, "events": [{"type": "reset", "at": 1}, {"type": "reset", "at": 2}, {"type": "reset", "at": "soon"}]})",
     "events[2].at: expected a number of seconds"},
    {"event_at_negative", R"({"description": "d", "seconds": 60, "events": [{"type": "reset", "at": -1}]})",
     "events[0].at: expected a number of seconds from 0 to 1e+06, not -1"},
    {"event_type_unknown", R"({"description": "d", "seconds": 60, "events": [{"type": "earthquake", "at": 1}]})",
     "events[0].type: expected one of imbalance, misalignment, bearing_wear, blade_damage, fan_stopped, "
     "loose_mounting, sensor_silent, sensor_frozen, sensor_saturated, sensor_identity, stuck_bus, uart_busy, "
     "button_press, reset"},
    {"event_type_missing", R"({"description": "d", "seconds": 60, "events": [{"at": 1}]})", "events[0].type: missing"},
    {"imbalance_amplitude_missing", R"({"description": "d", "seconds": 60, "events": [{"type": "imbalance", "at": 1}]})",
     "events[0].amplitude_g: missing"},
    {"ramp_on_board_event",
     R"({"description": "d", "seconds": 60, "events": [{"type": "stuck_bus", "at": 1, "ramp": 2}]})",
     "events[0].ramp: unknown field"},
    {"duration_on_reset", R"({"description": "d", "seconds": 60, "events": [{"type": "reset", "at": 1, "duration": 2}]})",
     "events[0].duration: unknown field"},
    {"duration_zero", R"({"description": "d", "seconds": 60, "events": [{"type": "uart_busy", "at": 1, "duration": 0}]})",
     "events[0].duration: expected a number of seconds above 0 and at most 1e+06, not 0"},
    {"speed_factor_zero",
     R"({"description": "d", "seconds": 60, "events": [{"type": "blade_damage", "at": 1, "speed_factor": 0, "blade_pass_factor": 1}]})",
     "events[0].speed_factor: expected a share above 0 and at most 1, not 0"},
    {"identity_too_big", R"({"description": "d", "seconds": 60, "events": [{"type": "sensor_identity", "at": 1, "identity": 256}]})",
     "events[0].identity: expected a byte: a whole number from 0 to 255 or a string such as \"0x6b\""},
    {"identity_bad_hex", R"({"description": "d", "seconds": 60, "events": [{"type": "sensor_identity", "at": 1, "identity": "0xg1"}]})",
     "events[0].identity: expected a byte: a whole number from 0 to 255 or a string such as \"0x6b\""},
};

class MalformedScenario : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedScenario, ErrorNamesTheFileAndTheField) {
  const MalformedCase &c = GetParam();
  std::string message = error_of(c.text);
  std::string expected = std::string("scenario ") + kOrigin + ": " + c.message;
  if (std::string(c.name) == "not_json") {
    EXPECT_EQ(message.rfind(expected, 0), 0u) << message;  // the JSON library's detail follows
  } else {
    EXPECT_EQ(message, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedScenario, testing::ValuesIn(kMalformed), test::CaseName());

// Hostile files: memory and message length stay bounded whatever the text. 200 KB of "["
// used to exhaust the machine (a path string kept per level), a megabyte-long key or string
// used to come back whole in the message.
TEST(HostileScenario, DeepNestingIsRefusedWithItsPath) {
  std::string path;
  for (int level = 0; level < 32; ++level) path += "[0]";
  EXPECT_EQ(error_of(std::string(200'000, '[')),
            "scenario test.json: " + path + ": nested deeper than 32 levels; a scenario needs four at most");
  std::string objects;
  for (int level = 0; level < 20'000; ++level) objects += R"({"a":)";
  EXPECT_NE(error_of(objects).find(".a.a: nested deeper than 32 levels"), std::string::npos) << error_of(objects);
}

TEST(HostileScenario, LongKeysAndStringsAreCutInTheMessage) {
  const std::string key(1'000'000, 'k');
  const std::string unknown = error_of(R"({"description": "d", "seconds": 60, ")" + key + R"(": 1})");
  EXPECT_EQ(unknown, "scenario test.json: " + std::string(40, 'k') + "...: unknown field");
  const std::string unterminated = error_of(R"({"description": ")" + std::string(1'000'000, 'd'));
  EXPECT_EQ(unterminated.rfind("scenario test.json: description: not valid JSON: ", 0), 0u) << unterminated.substr(0, 300);
  EXPECT_LT(unterminated.size(), 400u) << unterminated.substr(0, 400);
}

TEST(Scenario, ReadsEveryKindOfEventWithItsFields) {
  Scenario s = parse_scenario(R"({
    "description": "all", "seconds": 100,
    "fan": {"rotation_hz": 20, "harmonics_g": [0.05], "blade_count": 5, "shaft_axis": "x", "gravity_axis": "y",
            "gravity_g": -1, "background_noise_g": 0.001},
    "events": [
      {"type": "imbalance", "at": 10, "amplitude_g": 0.1, "ramp": 2},
      {"type": "blade_damage", "at": 11, "speed_factor": 0.5, "blade_pass_factor": 3},
      {"type": "bearing_wear", "at": 12, "impulse_g": 0.3, "impulses_per_revolution": 3.5, "resonance_hz": 70, "ring_s": 0.01},
      {"type": "sensor_identity", "at": 5, "identity": "0x6B"},
      {"type": "button_press", "at": 6},
      {"type": "stuck_bus", "at": 7, "duration": 3},
      {"type": "sensor_silent", "at": 8}
    ]})",
                              kOrigin);
  EXPECT_EQ(s.fan.fan.rotation_hz, 20.0);
  EXPECT_EQ(s.fan.fan.harmonic_g, std::vector<double>{0.05});
  EXPECT_EQ(s.fan.fan.blade_count, 5u);
  EXPECT_EQ(s.fan.fan.shaft_axis, Axis::kX);
  EXPECT_EQ(s.fan.fan.gravity_axis, Axis::kY);
  EXPECT_EQ(s.fan.fan.gravity_g, -1.0);
  EXPECT_EQ(s.fan.fan.blade_pass_g, FanParameters{}.blade_pass_g);  // absent: the default
  EXPECT_EQ(s.fan.background_noise_g, 0.001);

  ASSERT_EQ(s.faults.size(), 3u);
  EXPECT_EQ(s.faults[0].ramp_s, 2.0);
  EXPECT_EQ(std::get<Imbalance>(s.faults[0].kind).amplitude_g, 0.1);
  EXPECT_EQ(s.faults[1].ramp_s, 0.0);
  EXPECT_EQ(std::get<BladeDamage>(s.faults[1].kind).speed_factor, 0.5);
  EXPECT_EQ(std::get<BearingWear>(s.faults[2].kind).resonance_hz, 70.0);

  ASSERT_EQ(s.board_events.size(), 4u);
  EXPECT_EQ(s.board_events[0].kind, BoardEventKind::kSensorIdentity);
  EXPECT_EQ(s.board_events[0].identity, 0x6B);
  EXPECT_EQ(s.board_events[1].duration_s, 0.1);  // a press lasts a tenth of a second unless told
  EXPECT_EQ(s.board_events[2].duration_s, 3.0);
  EXPECT_EQ(s.board_events[3].duration_s, std::nullopt);
  EXPECT_EQ(s.first_event_s(), 5.0);
}

TEST(ScenarioLibrary, EveryShippedScenarioReadsAndSaysWhatItShows) {
  std::vector<std::string> names = scenario_names();
  for (const char *expected : {"healthy", "imbalance", "misalignment", "bearing_wear", "blade_damage", "fan_stopped",
                               "loose_mounting", "sensor_silent", "sensor_frozen", "sensor_saturated",
                               "sensor_identity", "stuck_bus", "reset"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    Scenario s;
    ASSERT_NO_THROW(s = load_scenario(name));
    EXPECT_FALSE(s.description.empty());
    if (name != "healthy") {
      ASSERT_TRUE(s.first_event_s().has_value());
      EXPECT_LT(*s.first_event_s(), s.seconds);  // the run reaches what it is about
    }
  }
}

TEST(ScenarioLibrary, UnknownNameListsTheShippedOnes) {
  try {
    load_scenario("earthquake");
    FAIL() << "no error";
  } catch (const ScenarioError &error) {
    std::string message = error.what();
    EXPECT_NE(message.find("scenario \"earthquake\" is not one of the shipped scenarios ("), std::string::npos);
    EXPECT_NE(message.find("healthy"), std::string::npos);
  }
}

TEST(ScenarioLibrary, OwnFileIsReadAndMissingFileSaysSo) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / "tova_scenario_test_own.json";
  std::ofstream(path) << R"({"description": "mine", "seconds": 5, "events": [{"type": "reset", "at": 1}]})";
  EXPECT_EQ(load_scenario(path.string()).description, "mine");
  std::filesystem::remove(path);
  EXPECT_THROW(
      {
        try {
          load_scenario(path.string());
        } catch (const ScenarioError &error) {
          EXPECT_EQ(std::string(error.what()), "scenario " + path.string() + ": cannot be opened (No such file or directory)");
          throw;
        }
      },
      ScenarioError);
}

TEST(ScenarioLibrary, EndlessFileStopsAtTheSizeLimit) {
  try {
    load_scenario("/dev/zero");
    FAIL() << "no error";
  } catch (const ScenarioError &error) {
    EXPECT_EQ(std::string(error.what()), "scenario /dev/zero: holds more than 1 MiB, the most read for a scenario file");
  }
}

}  // namespace
}  // namespace sim
