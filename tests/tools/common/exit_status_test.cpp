#include "common/exit_status.h"

#include <gtest/gtest.h>

namespace tova::common {
namespace {

// Scripts rely on these numbers: a change here is a change of both tools' interface.
TEST(ExitStatus, TableIsStableAndEachToolListsWhatItCanReturn) {
  EXPECT_EQ(exit_code(ExitStatus::kDone), 0);
  EXPECT_EQ(exit_code(ExitStatus::kFailure), 1);
  EXPECT_EQ(exit_code(ExitStatus::kUsage), 2);
  EXPECT_EQ(exit_code(ExitStatus::kFirmwareStoppedInLoop), 3);
  EXPECT_EQ(exit_code(ExitStatus::kFirmwareLockup), 4);
  EXPECT_EQ(exit_code(ExitStatus::kFirmwareErrorHandler), 5);
  const std::string tova = exit_status_help(Tool::kTova);
  const std::string sim = exit_status_help(Tool::kTovaSim);
  EXPECT_NE(tova.find("  2  usage error"), std::string::npos) << tova;
  EXPECT_EQ(tova.find("Error_Handler"), std::string::npos) << "tova runs no firmware";
  EXPECT_NE(sim.find("  5  the firmware called Error_Handler"), std::string::npos) << sim;
}

}  // namespace
}  // namespace tova::common
