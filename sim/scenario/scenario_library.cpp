#include "scenario/scenario_library.h"

#include <algorithm>

#include "common/bounded_file.h"

namespace sim {

namespace {

namespace common = tova::common;

constexpr const char *kExtension = ".json";

bool looks_like_a_file(const std::string &name_or_file) {
  return name_or_file.find('/') != std::string::npos ||
         std::filesystem::path(name_or_file).extension() == kExtension;
}

Scenario load_file(const std::filesystem::path &path, const std::string &origin) {
  std::string text;
  try {
    text = common::read_bounded_file(path.string(), kLargestScenarioFile, "a scenario file");
  } catch (const common::FileReadError &error) {
    throw ScenarioError("scenario " + origin + ": " + error.problem());
  }
  return parse_scenario(text, origin);
}

}  // namespace

std::filesystem::path scenario_library_folder() { return TOVA_SCENARIO_FOLDER; }

std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto &entry : std::filesystem::directory_iterator(scenario_library_folder(), error)) {
    if (entry.path().extension() == kExtension) names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Scenario load_scenario(const std::string &name_or_file) {
  if (looks_like_a_file(name_or_file)) return load_file(name_or_file, name_or_file);

  const std::filesystem::path path = scenario_library_folder() / (name_or_file + kExtension);
  if (!std::filesystem::is_regular_file(path)) {
    std::string known;
    for (const std::string &name : scenario_names()) known += (known.empty() ? "" : ", ") + name;
    throw ScenarioError("scenario \"" + name_or_file + "\" is not one of the shipped scenarios (" + known +
                        "); give the path of a .json file for one of your own");
  }
  return load_file(path, name_or_file + kExtension);
}

}  // namespace sim
