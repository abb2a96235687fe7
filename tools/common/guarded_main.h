// The outermost frame of a tool's main: whatever escapes the tool's own error handling, an
// allocation that failed included, ends as one line on standard error and an exit status of
// the shared table, never as an abort.
#pragma once

#include <functional>

namespace tova::common {

// Runs `body` and returns its exit status; an exception that escapes it is reported as
// "<program>: error: ..." and ends with kFailure.
int guarded_main(const char *program, const std::function<int()> &body) noexcept;

}  // namespace tova::common
