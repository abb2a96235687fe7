// The core running the test program core_program.S: exception entry and return with the basic
// and the floating-point frame, pre-emption by priority, SVC, faults escalating to HardFault,
// lockup, and the loops the simulator must recognise as the end of the firmware.
#include "core/processor.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fixed_clock_tree.h"

namespace sim {
namespace {

constexpr uint32_t kStackTop = 0x20018000;

class ProcessorTest : public ::testing::Test {
 protected:
  ProcessorTest() : image_(ElfImage::load(TOVA_CORE_PROGRAM)), log_(clock_), processor_(clock_, log_, clocks_) {
    log_.set_echo(false);
    processor_.load(image_);
  }

  const Halt &run_scenario(uint32_t scenario) {
    write_word("scenario", scenario);
    processor_.reset();
    EXPECT_TRUE(processor_.run()) << "scenario " << scenario << " must end in a recognised loop";
    return *processor_.halt();
  }
  uint32_t address_of(const char *name) const { return image_.find(name).value().address; }
  void write_word(const char *name, uint32_t value) {
    std::memcpy(processor_.sram().data() + (address_of(name) - kSramBase), &value, 4);
  }
  uint32_t word(const char *name, unsigned index = 0) const {
    uint32_t value;
    std::memcpy(&value, processor_sram() + (address_of(name) - kSramBase) + 4 * index, 4);
    return value;
  }
  const uint8_t *processor_sram() const { return const_cast<Processor &>(processor_).sram().data(); }
  uint32_t fp_value_bits(unsigned index) const {
    uint32_t bits;
    float value = kFpValues[index];
    std::memcpy(&bits, &value, 4);
    return bits;
  }

  static constexpr float kFpValues[16] = {1.5f, -2.25f, 3.0f, 4.125f, 5.5f,  6.75f, 7.0f,  8.5f,
                                          9.25f, 10.0f, 11.5f, 12.75f, 13.0f, 14.25f, 15.5f, 16.0f};
  ElfImage image_;
  Clock clock_;
  Log log_;
  test::FixedClockTree clocks_{16000000};
  Processor processor_;
};

TEST_F(ProcessorTest, SysTickEntryPushesTheBasicFrameAndReturnRestoresIt) {
  const Halt &halt = run_scenario(1);
  EXPECT_EQ(halt.function, "done");
  EXPECT_EQ(word("captured_lr"), 0xFFFFFFF9u) << "thread mode, main stack, no FP context";
  EXPECT_EQ(word("captured_sp"), kStackTop - 32);
  const uint32_t expected[5] = {0x10101010, 0x11111111, 0x12121212, 0x13131313, 0x1C1C1C1C};
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(word("frame_copy", i), expected[i]) << "stacked r" << i;
  EXPECT_EQ(word("frame_copy", 4), expected[4]) << "stacked r12";
  uint32_t stacked_pc = word("frame_copy", 6);
  uint32_t loop = address_of("basic_frame");
  EXPECT_GE(stacked_pc, loop);
  EXPECT_LT(stacked_pc, loop + image_.find("basic_frame")->size);
  EXPECT_EQ(word("frame_copy", 7) & 0x010001FFu, 0x01000000u) << "stacked xPSR: Thumb, thread mode";
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(word("regs_after", i), expected[i]) << "after the return";
  EXPECT_EQ(log_.count(), 0u);
}

TEST_F(ProcessorTest, FloatingPointContextGetsTheExtendedFrame) {
  const Halt &halt = run_scenario(2);
  EXPECT_EQ(halt.function, "done");
  EXPECT_EQ(word("captured_lr"), 0xFFFFFFE9u) << "thread mode, main stack, FP context";
  EXPECT_EQ(word("captured_sp"), kStackTop - 104);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(word("frame_copy", 8 + i), fp_value_bits(i)) << "stacked s" << i;
  EXPECT_EQ(word("frame_copy", 24), 0x03C00000u) << "stacked FPSCR";
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(word("fp_after", i), fp_value_bits(i)) << "s" << i << " after return";
  EXPECT_EQ(word("fp_after", 16), 0x03C00000u) << "FPSCR after return";
}

TEST_F(ProcessorTest, HigherPriorityPreemptsAndEqualPriorityWaits) {
  run_scenario(3);
  const uint32_t expected[] = {15, 101, 16, 102, 17, 200};
  ASSERT_EQ(word("log_count"), std::size(expected));
  for (unsigned i = 0; i < std::size(expected); ++i) EXPECT_EQ(word("event_log", i), expected[i]) << "event " << i;
  EXPECT_EQ(word("captured_lr"), 0xFFFFFFF1u) << "IRQ0 returns to handler mode";
}

TEST_F(ProcessorTest, SupervisorCallRunsItsHandlerAndReturnsAfterTheSvc) {
  const Halt &halt = run_scenario(9);
  EXPECT_EQ(halt.function, "done");
  ASSERT_EQ(word("log_count"), 1u);
  EXPECT_EQ(word("event_log"), 0x5Cu);
}

TEST_F(ProcessorTest, WatchRunsOnceWhenAnExceptionIsTakenAtTheWatchedBlock) {
  unsigned hits = 0;
  uint32_t flag_at_hit = 0xFFFFFFFF;
  processor_.on_reach(address_of("watched_function"), [&] {
    ++hits;
    flag_at_hit = word("flag");
  });
  std::optional<CallCost> cost;
  processor_.on_call(address_of("watched_function"), [&](const CallCost &call) { cost = call; });
  const Halt &halt = run_scenario(12);
  EXPECT_EQ(halt.function, "done");
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(flag_at_hit, 1u) << "the tick's handler ran before the function's first instruction";
  ASSERT_EQ(word("log_count"), 1u);
  EXPECT_EQ(word("event_log"), 42u);
  ASSERT_TRUE(cost);
  EXPECT_EQ(cost->handler_instructions, 0u) << "the handler ran before the call was entered";
  EXPECT_GT(cost->instructions, 5u);
  EXPECT_GE(cost->cycles, cost->instructions);
  EXPECT_EQ(cost->handler_cycles, 0u);
}

TEST_F(ProcessorTest, SystemResetRequestRestartsThroughTheVectorTableWithRamKept) {
  write_word("scenario", 13);
  write_word("resets_seen", 0);
  processor_.reset();
  EXPECT_FALSE(processor_.run()) << "the reset request ends the run";
  ASSERT_TRUE(processor_.take_reset_request());
  processor_.reset();
  ASSERT_TRUE(processor_.run());
  EXPECT_EQ(processor_.halt()->function, "done");
  EXPECT_EQ(word("resets_seen"), 2u);
  EXPECT_FALSE(processor_.take_reset_request());
}

TEST_F(ProcessorTest, WaitForInterruptSleepsUntilTheTickAndGoesOnAfterIt) {
  const Halt &halt = run_scenario(14);
  EXPECT_EQ(halt.function, "done");
  ASSERT_EQ(word("log_count"), 1u);
  EXPECT_EQ(word("event_log"), 1u) << "the tick's handler ran before the instruction after WFI";
  // 10000 cycles at 16 MHz until the first tick, nearly all of them asleep.
  EXPECT_GT(processor_.idle_skipped(), cycles_to_ps(9900, 16000000));
  EXPECT_LT(processor_.executed_instructions(), 2500u) << "asleep, not executing: the halt check's 1000 passes of done are most of these";
}

TEST_F(ProcessorTest, MaskedLoopWhoseStateIsInTheFpuIsNotTakenForAnEnd) {
  const Halt &halt = run_scenario(15);
  EXPECT_EQ(halt.function, "done") << halt.description;
  ASSERT_EQ(word("log_count"), 1u);
  float sum;
  uint32_t bits = word("event_log");
  std::memcpy(&sum, &bits, 4);
  EXPECT_EQ(sum, 5000.0f);
}

struct EndCase {
  const char *name;
  uint32_t scenario;
  HaltKind kind;
  const char *function;
  uint32_t cfsr;
  uint32_t hfsr;
};

class ProcessorEndTest : public ProcessorTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ProcessorEndTest, EndsAsTheChipWould) {
  const EndCase &expected = GetParam();
  const Halt &halt = run_scenario(expected.scenario);
  EXPECT_EQ(halt.kind, expected.kind) << halt.description;
  EXPECT_EQ(halt.function, expected.function) << halt.description;
  EXPECT_EQ(processor_.scb().cfsr(), expected.cfsr);
  EXPECT_EQ(processor_.scb().hfsr(), expected.hfsr);
}

constexpr uint32_t kForced = Scb::kHfsrForced;
INSTANTIATE_TEST_SUITE_P(
    Scenarios, ProcessorEndTest,
    ::testing::Values(
        EndCase{"UndefinedInstruction", 4, HaltKind::kFaultHandler, "HardFault_Handler", Scb::kCfsrUndefinstr, kForced},
        EndCase{"UnmappedRead", 5, HaltKind::kFaultHandler, "HardFault_Handler",
                Scb::kCfsrPreciserr | Scb::kCfsrBfarvalid, kForced},
        EndCase{"FaultInHardFault", 6, HaltKind::kLockup, "HardFault_Handler",
                Scb::kCfsrPreciserr | Scb::kCfsrBfarvalid, kForced},
        EndCase{"FpuNotEnabled", 7, HaltKind::kFaultHandler, "HardFault_Handler", Scb::kCfsrNocp, kForced},
        EndCase{"ErrorHandlerWithTickPending", 8, HaltKind::kErrorHandler, "Error_Handler", 0, 0},
        EndCase{"MaskedPollingLoop", 10, HaltKind::kMaskedLoop, "masked_wait", 0, 0},
        EndCase{"WaitForInterruptWithNothingToWake", 11, HaltKind::kSleepForever, "sleep_forever", 0, 0}),
    [](const ::testing::TestParamInfo<EndCase> &scenario) { return std::string(scenario.param.name); });

TEST_F(ProcessorTest, UnmappedReadReportsTheAddress) {
  run_scenario(5);
  EXPECT_EQ(processor_.scb().registers().at(12).second, 0x50000000u) << "BFAR";
}

TEST_F(ProcessorTest, VirtualTimeIsTheCoreCyclesAtHclk) {
  run_scenario(1);
  // Exception entry and return and the loads and branches cost more than a cycle each.
  EXPECT_EQ(clock_.now(), cycles_to_ps(processor_.cycles(), clocks_.hclk_hz()));
  EXPECT_GT(processor_.cycles(), processor_.executed_instructions() + 12 * processor_.exceptions_taken());
  EXPECT_GT(processor_.exceptions_taken(), 0u);
}

}  // namespace
}  // namespace sim
