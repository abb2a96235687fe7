/*
 * Runs the HAL's time base on a virtual clock, so driver time-outs pass without real waiting.
 * Constructing a board makes it the one HAL_GetTick reads, and register accesses move its clock
 * on. A tick read that finds a skip request jumps ahead first.
 */
#include "model_board.h"

#include <algorithm>

#include "register_memory.h"
#include "stm32f4xx_hal.h"

namespace platform_test {

namespace {
ModelBoard* current_board = nullptr;
}

ModelBoard::ModelBoard() {
  clear_register_memory();
  SystemCoreClock = 84000000u;
  write_field(RCC->CFGR, RCC_CFGR_PPRE1, RCC_CFGR_PPRE1.decode(RCC_HCLK_DIV2));
  current_board = this;
}

ModelBoard::~ModelBoard() { current_board = nullptr; }

void ModelBoard::after_access(bool write) {
  if (write) static_cast<void>(clock.take_skip_request());
  clock.advance_to(clock.now() + 100u * sim::kPsPerNs);
}

uint32_t ModelBoard::tick() {
  if (clock.take_skip_request()) {
    // Rounds up to the following millisecond: 3.4 ms gives 4, and exactly 4 ms gives 5.
    const sim::Picoseconds next_tick = (clock.now() / sim::kPsPerMs + 1u) * sim::kPsPerMs;
    clock.advance_to(std::min(clock.next_deadline(), next_tick));
  }
  return static_cast<uint32_t>(clock.now() / sim::kPsPerMs);
}

}  // namespace platform_test

extern "C" {
uint32_t HAL_GetTick(void) {
  using platform_test::current_board;
  return current_board == nullptr ? 0u : current_board->tick();
}

// The clock code re-bases the tick; the virtual clock needs none.
HAL_StatusTypeDef HAL_InitTick(uint32_t) { return HAL_OK; }
}
