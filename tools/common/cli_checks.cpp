#include "cli_checks.h"

#include <cstdio>
#include <vector>

#include "excerpt.h"

namespace tova::common {

CLI::Validator whole_number_check(const WholeRule &rule, const std::string &description) {
  return CLI::Validator(
      [rule](std::string &text) -> std::string {
        const Parsed<std::uint64_t> parsed = parse_whole_number(text, rule);
        if (!parsed.value) return parsed.refusal;
        text = std::to_string(*parsed.value);
        return "";
      },
      description);
}

CLI::Validator real_number_check(const RealRule &rule, const std::string &description) {
  return CLI::Validator(
      [rule](std::string &text) -> std::string {
        const Parsed<double> parsed = parse_real_number(text, rule);
        if (!parsed.value) return parsed.refusal;
        char exact[32];  // 17 significant digits read back to the same double
        std::snprintf(exact, sizeof exact, "%.17g", *parsed.value);
        text = exact;
        return "";
      },
      description);
}

CLI::Validator choice_check(std::initializer_list<const char *> choices) {
  std::vector<std::string> names(choices.begin(), choices.end());
  std::string listed;
  for (const std::string &name : names) listed += (listed.empty() ? "" : ", ") + name;
  return CLI::Validator(
      [names, listed](std::string &text) -> std::string {
        for (const std::string &name : names) {
          if (text == name) return "";
        }
        return quoted_excerpt(text) + " is not one of " + listed;
      },
      "{" + listed + "}");
}

}  // namespace tova::common
