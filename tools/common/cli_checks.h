// The number checks of number_text.h as CLI11 validators, so that every option of both tools
// that takes a number refuses the same texts with the same words. Each validator also writes
// the accepted value back in plain decimal: CLI11's own conversion reads "034" as octal and
// would otherwise see a different number than the check did.
#pragma once

#include <CLI/CLI.hpp>

#include <initializer_list>
#include <string>

#include "number_text.h"

namespace tova::common {

CLI::Validator whole_number_check(const WholeRule &rule, const std::string &description = "");
CLI::Validator real_number_check(const RealRule &rule, const std::string &description = "");
// One of `choices`, exactly; the refusal quotes an excerpt of the value, not all of it.
CLI::Validator choice_check(std::initializer_list<const char *> choices);

}  // namespace tova::common
