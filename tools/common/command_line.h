// Reading a tool's command line: CLI11's parse with the exit statuses of exit_status.h
// (CLI11's own are 100 and up) and a bound on every argument, so that no message ever echoes
// a megabyte back.
#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <optional>

namespace tova::common {

// Longer than any path Linux opens (PATH_MAX) and than any number or name the tools take.
inline constexpr std::size_t kLongestArgument = 4096;

// Parses argv into `app`. nullopt: go on and run; otherwise the tool ends with the value
// returned: 0 after --help, kUsage after a message on standard error for a usage fault.
// `program` opens the messages that are not CLI11's own.
std::optional<int> parse_command_line(const char *program, CLI::App &app, int argc, char **argv);

}  // namespace tova::common
