#include "guarded_main.h"

#include <cstdio>
#include <exception>
#include <new>

#include "exit_status.h"

namespace tova::common {

// stdio, not iostreams: printing must not need the memory that just ran out.
int guarded_main(const char *program, const std::function<int()> &body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "%s: error: out of memory; an input larger than this machine can hold?\n", program);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s: error: %s\n", program, error.what());
  } catch (...) {
    std::fprintf(stderr, "%s: error: an unexpected failure ended the run\n", program);
  }
  return exit_code(ExitStatus::kFailure);
}

}  // namespace tova::common
