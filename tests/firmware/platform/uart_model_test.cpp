// The UART driver against the simulator's USART2 model, which times every frame from PCLK1
// and BRR: at 115384.6 baud a character takes 86.7 us, so within the console's 10 ms time-out
// a call of 115 bytes always completes and one of 127 never does, whatever the phase of the
// millisecond tick at entry.
#include <gtest/gtest.h>

#include <string>

#include "board_settings.h"
#include "model_board.h"
#include "periph/usart.h"
#include "stm32f4xx_hal.h"
#include "trapped_peripheral.h"

namespace {

class UartOnTheModel : public ::testing::Test {
 protected:
  void SetUp() override {
    usart.reset();
    platform_test::trap_peripheral(usart, [this](bool write) { board.after_access(write); });
    handle.Instance = USART2;
    handle.Init = platform_test::board_console();
    ASSERT_EQ(HAL_UART_Init(&handle), HAL_OK);
  }
  void TearDown() override {
    platform_test::release_peripheral();
    for (const std::string& w : board.log.warnings()) ADD_FAILURE() << "model warning: " << w;
  }
  // Moves the virtual clock to `phase_us` past the next millisecond boundary.
  void align_to(sim::Picoseconds phase_us) {
    const sim::Picoseconds next_ms = (board.clock.now() / sim::kPsPerMs + 1u) * sim::kPsPerMs;
    board.clock.advance_to(next_ms + phase_us * sim::kPsPerUs);
  }
  HAL_StatusTypeDef send(const std::string& text) {
    return HAL_UART_Transmit(&handle, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint16_t>(text.size()), 10u);
  }

  platform_test::ModelBoard board;
  sim::Usart usart{board.context()};
  UART_HandleTypeDef handle{};
};

TEST_F(UartOnTheModel, BaudRateRegisterGivesTheBoardsFrameTime) {
  ASSERT_TRUE(usart.frame_time().has_value());
  // 10 bits at 42 MHz / 364 = 86.67 us.
  EXPECT_NEAR(static_cast<double>(*usart.frame_time()) / sim::kPsPerUs, 86.67, 0.01);
}

TEST_F(UartOnTheModel, A115ByteLineAlwaysCompletesWithinTheTimeOut) {
  for (sim::Picoseconds phase_us : {0u, 999u}) {  // the tick just passed, or about to pass
    align_to(phase_us);
    const size_t before = usart.sent().size();
    const std::string line(115u, 'x');
    EXPECT_EQ(send(line), HAL_OK) << phase_us;
    EXPECT_EQ(usart.sent().size() - before, 115u) << phase_us;
    EXPECT_EQ(handle.gState, HAL_UART_STATE_READY);
  }
}

TEST_F(UartOnTheModel, A127ByteLineAlwaysTimesOutPartlySentAndTheNextCallWorks) {
  for (sim::Picoseconds phase_us : {0u, 999u}) {
    align_to(phase_us);
    const size_t before = usart.sent().size();
    const sim::Picoseconds start = board.clock.now();
    const uint32_t start_tick = HAL_GetTick();
    EXPECT_EQ(send(std::string(127u, 'y')), HAL_TIMEOUT) << phase_us;
    EXPECT_LT(usart.sent().size() - before, 127u) << phase_us;  // the last frame still on the wire
    EXPECT_GE(board.clock.now() - start, 10u * sim::kPsPerMs) << phase_us;
    EXPECT_EQ(HAL_GetTick() - start_tick, 11u) << phase_us;  // the first tick more than 10 on
    EXPECT_EQ(handle.gState, HAL_UART_STATE_READY);
  }
  align_to(0u);
  EXPECT_EQ(send("next\r\n"), HAL_OK);
  EXPECT_EQ(usart.sent_text().substr(usart.sent_text().size() - 6u), "next\r\n");
}

}  // namespace
