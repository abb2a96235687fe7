// The named scenarios that ship with the simulator (sim/scenarios/NAME.json), and the lookup
// that lets a user name one of them or give the path of a scenario file of their own.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace sim {

// The largest scenario file read; a real one takes a few hundred bytes.
inline constexpr std::size_t kLargestScenarioFile = std::size_t{1} << 20;

// The folder of the shipped scenarios.
std::filesystem::path scenario_library_folder();

// Names of the shipped scenarios, sorted.
std::vector<std::string> scenario_names();

// `name_or_file` is a file when it names one (a path, or anything ending in ".json"),
// otherwise the name of a shipped scenario. Throws ScenarioError for a file that cannot be
// read or is larger than kLargestScenarioFile, an unknown name (the message lists the known
// ones) or a malformed scenario.
Scenario load_scenario(const std::string &name_or_file);

}  // namespace sim
