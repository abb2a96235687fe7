// A scripted board for running the main module on the host: the platform operations and
// the engine entry points it calls, recording what they are asked and answering as told.
// Peripheral register blocks that the main module touches directly (clock enables, the
// regulator scale) are backed by host memory at their device addresses.
//
// The firmware's loops never end by themselves; a run ends when the script says so, by an
// exception thrown from a delay or a detection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "TovaCore.h"
#include "main.h"

namespace tova_test {

// Thrown by the fakes to end a firmware run.
struct StopFirmware {};

struct I2cCall {
  bool write;
  uint16_t device;
  uint16_t reg;
  uint16_t address_size;
  uint16_t length;
  uint32_t timeout;
  uint8_t value;  // the byte written, for writes
};

struct UartCall {
  std::string bytes;
  uint32_t timeout;
};

struct GpioInitCall {
  uintptr_t port;
  GPIO_InitTypeDef init;
  uint32_t apb1_clocks;  // RCC APB1ENR when the pins were set up
};

struct I2cAnswer {
  HAL_StatusTypeDef status = HAL_OK;
  uint32_t error = HAL_I2C_ERROR_NONE;
  uint8_t byte = 0;  // stored only on HAL_OK
};

struct FakeBoard {
  // Answers of the accelerometer, by register, for each read; a read of an output register
  // is logged only in `output_reads`.
  std::function<I2cAnswer(uint16_t reg)> i2c_read = [](uint16_t) { return I2cAnswer{}; };
  I2cAnswer i2c_write{};

  HAL_StatusTypeDef osc_config = HAL_OK;
  HAL_StatusTypeDef clock_config = HAL_OK;
  HAL_StatusTypeDef i2c_init = HAL_OK;
  HAL_StatusTypeDef uart_init = HAL_OK;
  std::vector<HAL_StatusTypeDef> uart_results;  // one per transmit, then HAL_OK

  tova_state engine_init = TOVA_OK;
  std::vector<uint8_t> similarities;  // one per detection; the run stops after the last
  size_t delays_allowed = 0;          // HAL_Delay calls before the run stops

  // Records.
  RCC_OscInitTypeDef osc_init{};
  RCC_ClkInitTypeDef clk_init{};
  uint32_t flash_latency = 0;
  std::vector<GpioInitCall> gpio_inits;
  std::vector<std::string> platform_calls;  // every call but sample reads and LED toggles
  std::vector<I2cCall> i2c_calls;           // every bus transaction, sample reads included
  std::vector<UartCall> uart_calls;
  std::vector<uint32_t> delays;
  int led_toggles = 0;
  int learn_calls = 0;
  int detect_calls = 0;
  const float *engine_buffer = nullptr;
};

// The board the fakes answer from; reset() gives a fresh one with the accelerometer
// present and peripheral memory cleared.
FakeBoard &board();
void reset_board();

// Runs the firmware's main until a fake stops it; returns what it printed, with the fakes'
// markers "{init}", "{learn}", "{detect}" and "[delay N]" where those calls fell.
std::string run_firmware();

}  // namespace tova_test

int tova_firmware_main();  // the main module's main, renamed for the host build
