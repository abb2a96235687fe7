#include "command_line.h"

#include <cstring>
#include <iostream>
#include <string>

#include "excerpt.h"
#include "exit_status.h"

namespace tova::common {

std::optional<int> parse_command_line(const char *program, CLI::App &app, int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (const std::size_t length = std::strlen(argv[i]); length > kLongestArgument) {
      std::cerr << program << ": argument " << i << " (" << quoted_excerpt(argv[i]) << ") is " << length
                << " bytes long; no argument takes more than " << kLongestArgument << "\n";
      return exit_code(ExitStatus::kUsage);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &error) {
    // --help and --help-all are ParseErrors too, and end the program with 0.
    const int printed = app.exit(error);
    return printed == 0 ? 0 : exit_code(ExitStatus::kUsage);
  }
  return std::nullopt;
}

}  // namespace tova::common
