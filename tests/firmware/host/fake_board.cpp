#include "fake_board.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "register_memory.h"

namespace tova_test {
namespace {

FakeBoard the_board;

void log(const char *call) { the_board.platform_calls.emplace_back(call); }

// Markers go into the same stream as the firmware's console, so their order is exact.
void mark(const std::string &text) { std::fputs(text.c_str(), stdout); }

bool is_output_register(uint16_t reg) { return reg >= 0x28 && reg <= 0x2D; }

}  // namespace

FakeBoard &board() { return the_board; }

void reset_board() {
  // The main module's inline helpers (clock enables, the regulator scale) reach RCC and PWR
  // directly; zeroed host memory at their addresses takes those accesses.
  platform_test::clear_register_memory();
  the_board = FakeBoard{};
  the_board.i2c_read = [](uint16_t reg) {
    return I2cAnswer{HAL_OK, HAL_I2C_ERROR_NONE, static_cast<uint8_t>(reg == 0x0F ? 0x22 : 0)};
  };
  hi2c1 = I2C_HandleTypeDef{};
  huart2 = UART_HandleTypeDef{};
}

std::string run_firmware() {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  try {
    tova_firmware_main();
  } catch (const StopFirmware &) {
  } catch (const ErrorHandlerEntered &) {
    mark("[Error_Handler]");
  }
  return testing::internal::GetCapturedStdout();
}

}  // namespace tova_test

using tova_test::the_board;

extern "C" {

HAL_StatusTypeDef HAL_Init(void) {
  tova_test::log("HAL_Init");
  return HAL_OK;
}

void HAL_Delay(uint32_t Delay) {
  if (the_board.delays.size() == the_board.delays_allowed) throw tova_test::StopFirmware{};
  the_board.delays.push_back(Delay);
  tova_test::mark("[delay " + std::to_string(Delay) + "]");
}

HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef *RCC_OscInitStruct) {
  tova_test::log("HAL_RCC_OscConfig");
  the_board.osc_init = *RCC_OscInitStruct;
  return the_board.osc_config;
}

HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef *RCC_ClkInitStruct, uint32_t FLatency) {
  tova_test::log("HAL_RCC_ClockConfig");
  the_board.clk_init = *RCC_ClkInitStruct;
  the_board.flash_latency = FLatency;
  return the_board.clock_config;
}

void HAL_GPIO_Init(GPIO_TypeDef *GPIOx, GPIO_InitTypeDef *GPIO_Init) {
  tova_test::log("HAL_GPIO_Init");
  the_board.gpio_inits.push_back({reinterpret_cast<uintptr_t>(GPIOx), *GPIO_Init, RCC->APB1ENR});
}

void HAL_GPIO_WritePin(GPIO_TypeDef *, uint16_t, GPIO_PinState) {
  tova_test::log("HAL_GPIO_WritePin");
}

void HAL_GPIO_TogglePin(GPIO_TypeDef *GPIOx, uint16_t GPIO_Pin) {
  EXPECT_EQ(GPIOx, static_cast<GPIO_TypeDef *>(GPIOA));
  EXPECT_EQ(GPIO_Pin, GPIO_PIN_5);
  ++the_board.led_toggles;
}

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef *) {
  tova_test::log("HAL_I2C_Init");
  return the_board.i2c_init;
}

HAL_StatusTypeDef HAL_I2C_Mem_Write(I2C_HandleTypeDef *hi2c, uint16_t DevAddress,
                                    uint16_t MemAddress, uint16_t MemAddSize, uint8_t *pData,
                                    uint16_t Size, uint32_t Timeout) {
  EXPECT_EQ(hi2c, &hi2c1);
  tova_test::log("HAL_I2C_Mem_Write");
  the_board.i2c_calls.push_back({true, DevAddress, MemAddress, MemAddSize, Size, Timeout, *pData});
  hi2c->ErrorCode = the_board.i2c_write.error;
  return the_board.i2c_write.status;
}

HAL_StatusTypeDef HAL_I2C_Mem_Read(I2C_HandleTypeDef *hi2c, uint16_t DevAddress,
                                   uint16_t MemAddress, uint16_t MemAddSize, uint8_t *pData,
                                   uint16_t Size, uint32_t Timeout) {
  EXPECT_EQ(hi2c, &hi2c1);
  if (!tova_test::is_output_register(MemAddress)) tova_test::log("HAL_I2C_Mem_Read");
  the_board.i2c_calls.push_back({false, DevAddress, MemAddress, MemAddSize, Size, Timeout, 0});
  const tova_test::I2cAnswer answer = the_board.i2c_read(MemAddress);
  hi2c->ErrorCode = answer.error;
  if (answer.status == HAL_OK) *pData = answer.byte;
  return answer.status;
}

uint32_t HAL_I2C_GetError(I2C_HandleTypeDef *hi2c) { return hi2c->ErrorCode; }

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *) {
  tova_test::log("HAL_UART_Init");
  return the_board.uart_init;
}

HAL_StatusTypeDef HAL_UART_Transmit(UART_HandleTypeDef *huart, const uint8_t *pData,
                                    uint16_t Size, uint32_t Timeout) {
  EXPECT_EQ(huart, &huart2);
  const size_t index = the_board.uart_calls.size();
  the_board.uart_calls.push_back({std::string(reinterpret_cast<const char *>(pData), Size), Timeout});
  return index < the_board.uart_results.size() ? the_board.uart_results[index] : HAL_OK;
}

tova_state tova_anomalydetection_init(void) {
  tova_test::mark("{init}");
  return the_board.engine_init;
}

tova_state tova_anomalydetection_learn(const float *buffer) {
  tova_test::mark("{learn}");
  the_board.engine_buffer = buffer;
  ++the_board.learn_calls;
  return the_board.learn_calls < 10 ? TOVA_NOT_ENOUGH_CALL_TO_LEARNING
                                    : TOVA_MINIMAL_RECOMMENDED_LEARNING_DONE;
}

tova_state tova_anomalydetection_detect(const float *buffer, uint8_t *similarity) {
  const size_t index = static_cast<size_t>(the_board.detect_calls);
  if (index == the_board.similarities.size()) throw tova_test::StopFirmware{};
  tova_test::mark("{detect}");
  the_board.engine_buffer = buffer;
  ++the_board.detect_calls;
  *similarity = the_board.similarities[index];
  return *similarity == 255 ? TOVA_NOT_ENOUGH_CALL_TO_LEARNING : TOVA_OK;
}

}  // extern "C"
