#include "evaluate_report.h"

#include "input_error.h"

#include <cstdio>
#include <filesystem>
#include <csignal>
#include <sys/wait.h>

namespace tova::tool {
namespace {

// 0.873 and not 0.87299999999999995: figures a person reads, rounded to `digits` decimals.
double rounded(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return std::strtod(text, nullptr);
}

std::string shell_quoted(const std::string &text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

}  // namespace

nlohmann::ordered_json file_json(const FileScore &score, unsigned threshold) {
  const std::size_t buffers = score.similarities.size();
  nlohmann::ordered_json line = {
      {"file", score.path},
      {"label", label_name(score.label)},
      {"rate_hz", rounded(score.rate_hz, 3)},
      {"rate_from", score.rate_from},
      {"learn_buffers", score.learn_buffers},
      {"buffers", buffers},
      {"refused", score.refused},
  };
  if (buffers > 0) {
    line["mean_similarity"] = rounded(score.mean(), 2);
    line["min_similarity"] = score.minimum();
    line["alarms"] = score.alarms(threshold);
    line["alarm_rate"] = rounded(static_cast<double>(score.alarms(threshold)) / static_cast<double>(buffers), 4);
  } else {
    line["mean_similarity"] = nullptr;
    line["min_similarity"] = nullptr;
    line["alarms"] = 0;
    line["alarm_rate"] = nullptr;
  }
  const std::optional<double> first = score.first_alarm_s(threshold);
  line["first_alarm_s"] = first ? nlohmann::ordered_json(rounded(*first, 2)) : nlohmann::ordered_json(nullptr);
  line["dropped_samples"] = score.dropped_samples;
  return line;
}

nlohmann::ordered_json summary_json(const Evaluation &evaluation, std::size_t learn_calls, unsigned threshold) {
  return {
      {"summary", true},
      {"learn", learn_calls},
      {"threshold", threshold},
      {"healthy_buffers", evaluation.healthy_buffers},
      {"faulty_buffers", evaluation.faulty_buffers},
      {"roc_area", evaluation.roc_area ? nlohmann::ordered_json(rounded(*evaluation.roc_area, 4))
                                       : nlohmann::ordered_json(nullptr)},
  };
}

std::string evaluation_table(const Evaluation &evaluation, std::size_t learn_calls, unsigned threshold) {
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "%-32s %-8s %8s %6s %4s %9s %11s\n", "file", "label", "buffers", "mean", "min",
                ("alarms<" + std::to_string(threshold)).c_str(), "first alarm");
  text += line;
  for (const FileScore &score : evaluation.files) {
    std::string name = std::filesystem::path(score.path).filename().string();
    if (name.size() > 32) name = name.substr(0, 29) + "...";
    const std::size_t buffers = score.similarities.size();
    char alarms[32] = "-", first[32] = "none", mean[32] = "-", minimum[32] = "-";
    if (buffers > 0) {
      std::snprintf(alarms, sizeof alarms, "%.1f %%",
                    100.0 * static_cast<double>(score.alarms(threshold)) / static_cast<double>(buffers));
      std::snprintf(mean, sizeof mean, "%.1f", score.mean());
      std::snprintf(minimum, sizeof minimum, "%u", score.minimum());
    }
    if (const auto at = score.first_alarm_s(threshold)) std::snprintf(first, sizeof first, "%.1f s", *at);
    std::snprintf(line, sizeof line, "%-32s %-8s %8zu %6s %4s %9s %11s\n", name.c_str(), label_name(score.label),
                  buffers, mean, minimum, alarms, first);
    text += line;
  }
  std::snprintf(line, sizeof line, "learnt from the first %zu buffers of %s\n", learn_calls,
                evaluation.files.front().path.c_str());
  text += line;
  if (evaluation.roc_area) {
    std::snprintf(line, sizeof line, "ROC area, healthy (%zu buffers) against faulty (%zu): %.3f\n",
                  evaluation.healthy_buffers, evaluation.faulty_buffers, *evaluation.roc_area);
  } else {
    std::snprintf(line, sizeof line, "ROC area: none (it needs buffers marked --faulty besides healthy ones)\n");
  }
  text += line;
  return text;
}

void write_plot(const Evaluation &evaluation, unsigned threshold, const std::string &python,
                const std::string &script, const std::string &png_path) {
  // The plot's data go to the script on its standard input, one JSON document.
  nlohmann::ordered_json data = {{"threshold", threshold}, {"files", nlohmann::ordered_json::array()}};
  for (const FileScore &score : evaluation.files) {
    data["files"].push_back({{"name", std::filesystem::path(score.path).filename().string()},
                             {"label", label_name(score.label)},
                             {"duration_s", score.duration_s},
                             {"learn_s", static_cast<double>(score.learn_buffers * DATA_INPUT_USER) / score.rate_hz},
                             {"seconds", score.seconds},
                             {"similarities", score.similarities}});
  }
  const std::string command = shell_quoted(python) + " " + shell_quoted(script) + " " + shell_quoted(png_path);
  // A script that dies before reading everything must give an error here, not kill tova.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  std::FILE *pipe = popen(command.c_str(), "w");
  if (!pipe) {
    sigaction(SIGPIPE, &previous, nullptr);
    throw InputError("--plot: cannot start " + python + " to draw " + png_path);
  }
  const std::string text = data.dump();
  const bool written = std::fwrite(text.data(), 1, text.size(), pipe) == text.size();
  const int status = pclose(pipe);
  sigaction(SIGPIPE, &previous, nullptr);
  if (!written || status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw InputError("--plot: drawing " + png_path + " failed (" + python + " with matplotlib is needed; "
                     "tools/bootstrap installs it)");
  }
}

}  // namespace tova::tool
