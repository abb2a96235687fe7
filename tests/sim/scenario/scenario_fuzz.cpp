// libFuzzer target: the scenario parser on arbitrary text. Every input either reads or is
// refused with a ScenarioError of one short line; anything else (another exception, a
// sanitizer finding, a value outside its field's range) fails the run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "scenario/scenario.h"

namespace {

// The path is cut to 200 bytes and the JSON library's text to 200; the longest problem is
// the list of event types.
constexpr std::size_t kLongestMessage = 1024;

void require(bool holds, const char *what) {
  if (holds) return;
  std::fprintf(stderr, "scenario_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  try {
    const sim::Scenario scenario = sim::parse_scenario(text, "fuzz.json");
    require(!scenario.description.empty(), "an empty description was taken");
    require(std::isfinite(scenario.seconds) && scenario.seconds > 0, "a run length out of range was taken");
    for (const sim::MechanicalFault &fault : scenario.faults) {
      require(std::isfinite(fault.at_s) && fault.at_s >= 0 && fault.ramp_s >= 0, "a fault time out of range was taken");
    }
    for (const sim::BoardEvent &event : scenario.board_events) {
      require(std::isfinite(event.at_s) && event.at_s >= 0, "an event time out of range was taken");
      require(!event.duration_s || *event.duration_s > 0, "a duration out of range was taken");
    }
  } catch (const sim::ScenarioError &error) {
    const std::size_t length = std::strlen(error.what());
    require(length <= kLongestMessage, "a refusal longer than one short line");
    require(std::memchr(error.what(), '\n', length) == nullptr, "a refusal of more than one line");
  }
  return 0;
}
