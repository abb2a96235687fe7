#include "common/guarded_main.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

namespace tova::common {
namespace {

// What used to abort the process (an uncaught std::bad_alloc is SIGABRT) ends with a line and 1.
TEST(GuardedMain, EscapingExceptionsEndWithAMessageAndStatusOne) {
  struct Case {
    void (*body)();
    const char *message;
  };
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "tool: error: out of memory"},
      {[] { throw std::runtime_error("x.json: broken"); }, "tool: error: x.json: broken\n"},
      {[] { throw 42; }, "tool: error: an unexpected failure ended the run\n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    const int status = guarded_main("tool", [&] {
      c.body();
      return 0;
    });
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << c.message;
    EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
  }
  EXPECT_EQ(guarded_main("tool", [] { return 3; }), 3);
}

}  // namespace
}  // namespace tova::common
