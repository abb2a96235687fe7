// The named scenarios that ship with the simulator (sim/scenarios/NAME.json), and the lookup
// that lets a user name one of them or give the path of a scenario file of their own.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace sim {

// The folder of the shipped scenarios.
std::filesystem::path scenario_library_folder();

// Names of the shipped scenarios, sorted.
std::vector<std::string> scenario_names();

// `name_or_file` is a file when it names one (a path, or anything ending in ".json"),
// otherwise the name of a shipped scenario. Throws ScenarioError for a file that cannot be
// read, an unknown name (the message lists the known ones) or a malformed scenario.
Scenario load_scenario(const std::string &name_or_file);

}  // namespace sim
