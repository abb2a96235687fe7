// Helpers of the system tests: the firmware image (a missing image fails the test, it is
// never skipped), runs of tova-sim and tova as programs, and the console transcript.
#pragma once

#include <string>
#include <vector>

#include "core/elf_image.h"

namespace sim::test {

// The cross build's image; fails the calling test (ADD_FAILURE) when it is missing.
const ElfImage &firmware_image();

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// Runs `program` with `arguments`, without a shell, and collects both output streams; with
// `stdout_path`, standard output goes there instead (and `out` stays empty).
ProgramRun run_program(const std::string &program, const std::vector<std::string> &arguments,
                       const std::string &stdout_path = "");

// "Learning process (3)" lines and friends, as the firmware prints them.
std::string greeting_and_learning_lines();
std::string prediction_prefix(int counter);

// Similarities of the console's prediction lines, in order; fails on a malformed line.
std::vector<int> prediction_similarities(const std::string &console);

}  // namespace sim::test
