// The main module on a scripted board: what the console shows in each state, the order of
// bring-up, how samples become floats, how bus failures map to BSP codes, and how console
// writes become UART transfers.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_board.h"

// The tests drive the real main module, through its renamed main or by calling fill_buffer, the
// BSP bus functions and _write directly, while the fakes supply the answers. A test first scripts
// the shared board, then runs the code, then compares the console text and the recorded calls. The
// board is global state, so it is reset before each test and again in loops that run several
// cases. Markers in the console text place engine calls and delays among the printed lines, which
// lets one string comparison check order as well as wording.
extern "C" int _write(int file, char *ptr, int len);

namespace {

using tova_test::board;
using tova_test::I2cAnswer;
using tova_test::reset_board;
using tova_test::run_firmware;

constexpr int kSamples = 256;
// A low and a high byte for each of three axes, one register per transaction; one buffer therefore
// costs 256 * 6 = 1536 reads and holds 256 * 3 = 768 floats.
constexpr int kReadsPerSample = 6;

// The marker follows its line because the progress text is printed before the engine is given the
// buffer. Swapping the two in the firmware would change this string.
std::string learning_lines() {
  std::string lines;
  for (int i = 0; i < 10; ++i) {
    lines += "Learning process (" + std::to_string(i) + ")\r\n{learn}";
  }
  return lines;
}

// Resetting in SetUp keeps scripts, records and register contents of one test from leaking into
// the next.
class MainModule : public testing::Test {
 protected:
  void SetUp() override { reset_board(); }
};

// Three scripted similarities give three printed predictions. The fourth detection throws instead
// of answering, so the expected text has neither a marker nor a line for it.
TEST_F(MainModule, NormalRunGreetsLearnsTenBuffersThenPredictsFromZero) {
  board().similarities = {100, 255, 37};
  const std::string console = run_firmware();

  EXPECT_EQ(console, "Hello World !!!\r\n{init}" + learning_lines() +
                         "{detect}Prediction process (0), similarity (100)\r\n"
                         "{detect}Prediction process (1), similarity (255)\r\n"
                         "{detect}Prediction process (2), similarity (37)\r\n");

  // Sample reads are left out of this log, so its two bus entries are the identity read and the
  // control write. The comparison is exact: an extra, missing or reordered call fails it.
  const std::vector<std::string> bring_up = {
      "HAL_Init",      "HAL_RCC_OscConfig", "HAL_RCC_ClockConfig", "HAL_GPIO_WritePin",
      "HAL_GPIO_Init", "HAL_GPIO_Init",     "HAL_I2C_Init",        "HAL_UART_Init",
      "HAL_I2C_Mem_Read", "HAL_I2C_Mem_Write"};
  EXPECT_EQ(board().platform_calls, bring_up);

  ASSERT_GE(board().i2c_calls.size(), 2u);
  const auto &identity = board().i2c_calls[0];
  EXPECT_FALSE(identity.write);
  // The read and write addresses are the same 7-bit address, 0x6A, shifted left by one; the low
  // bit is 1 for a read (0xD5) and 0 for a write (0xD4).
  EXPECT_EQ(identity.device, 0xD5);
  EXPECT_EQ(identity.reg, 0x0F);
  EXPECT_EQ(identity.length, 1);
  const auto &control = board().i2c_calls[1];
  EXPECT_TRUE(control.write);
  EXPECT_EQ(control.device, 0xD4);
  EXPECT_EQ(control.reg, 0x10);
  EXPECT_EQ(control.value, 0x50);
  for (const auto &call : board().i2c_calls) {
    EXPECT_EQ(call.address_size, I2C_MEMADD_SIZE_8BIT);
    EXPECT_EQ(call.timeout, 4096u);
  }

  // Ten learning buffers and four detection buffers (the fourth detection ends the run).
  const int buffers = 14;
  // 2 set-up transactions plus 14 * 256 * 6 = 21504 sample reads. The LED toggles once per sample,
  // not once per byte, hence 14 * 256 = 3584 below.
  EXPECT_EQ(board().i2c_calls.size(), 2u + buffers * kSamples * kReadsPerSample);
  EXPECT_EQ(board().led_toggles, buffers * kSamples);
  EXPECT_EQ(board().learn_calls, 10);
  // Compares addresses, not contents: the engine must work on the global buffer itself.
  EXPECT_EQ(board().engine_buffer, input_user_buffer);
}

TEST_F(MainModule, BringsTheClockTreeAndPinsUpAsTheBoardNeeds) {
  // With no similarities scripted, the run ends at the first detection, by which time the whole
  // bring-up has been recorded.
  run_firmware();

  const RCC_OscInitTypeDef &osc = board().osc_init;
  EXPECT_EQ(osc.OscillatorType, RCC_OSCILLATORTYPE_HSI);
  EXPECT_EQ(osc.HSIState, RCC_HSI_ON);
  EXPECT_EQ(osc.HSICalibrationValue, 16u);
  EXPECT_EQ(osc.PLL.PLLState, RCC_PLL_ON);
  EXPECT_EQ(osc.PLL.PLLSource, RCC_PLLSOURCE_HSI);
  // The 16 MHz HSI divided by 16, times 336, divided by 4 gives an 84 MHz system clock; the Q
  // output is 336 / 7 = 48 MHz. Changing one factor means rechecking the bus dividers and flash
  // latency below.
  EXPECT_EQ(std::vector<uint32_t>({osc.PLL.PLLM, osc.PLL.PLLN, osc.PLL.PLLP, osc.PLL.PLLQ}),
            std::vector<uint32_t>({16, 336, 4, 7}));
  const RCC_ClkInitTypeDef &clk = board().clk_init;
  // The four low bits select SYSCLK, HCLK, PCLK1 and PCLK2, so all four are configured in the one
  // call. APB1 runs at half speed, 42 MHz.
  EXPECT_EQ(clk.ClockType, 0x0Fu);
  EXPECT_EQ(clk.SYSCLKSource, RCC_SYSCLKSOURCE_PLLCLK);
  EXPECT_EQ(clk.AHBCLKDivider, RCC_SYSCLK_DIV1);
  EXPECT_EQ(clk.APB1CLKDivider, RCC_HCLK_DIV2);
  EXPECT_EQ(clk.APB2CLKDivider, RCC_HCLK_DIV1);
  EXPECT_EQ(board().flash_latency, FLASH_LATENCY_2);

  // Clock enables and the regulator scale are written straight to registers, so they are read back
  // from the memory behind those addresses rather than from a fake's record.
  EXPECT_TRUE(is_set(RCC->APB1ENR, RCC_APB1ENR_PWREN));
  EXPECT_EQ(PWR->CR & PWR_CR_VOS.mask(), PWR_REGULATOR_VOLTAGE_SCALE2);
  EXPECT_EQ(RCC->AHB1ENR & 0xFFu, 0x87u) << "port clocks A, B, C and H";

  ASSERT_EQ(board().gpio_inits.size(), 2u);
  // The bindings follow the member order of GpioInitCall, so reordering that struct would silently
  // change what these names mean. The button's pins are expected first, the LED's second.
  const auto &[button_port, button, button_clocks] = board().gpio_inits[0];
  EXPECT_EQ(button_port, GPIOC_BASE);
  EXPECT_EQ(button.Pin, GPIO_PIN_13);
  EXPECT_EQ(button.Mode, GPIO_MODE_IT_FALLING);
  EXPECT_EQ(button.Pull, GPIO_NOPULL);
  const auto &[led_port, led, led_clocks] = board().gpio_inits[1];
  EXPECT_EQ(led_port, GPIOA_BASE);
  EXPECT_EQ(led.Pin, GPIO_PIN_5);
  EXPECT_EQ(led.Mode, GPIO_MODE_OUTPUT_PP);
  EXPECT_EQ(led.Speed, GPIO_SPEED_FREQ_LOW);

  EXPECT_EQ(hi2c1.Instance, static_cast<I2C_TypeDef *>(I2C1));
  EXPECT_EQ(hi2c1.Init.ClockSpeed, 100000u);
  EXPECT_EQ(hi2c1.Init.AddressingMode, I2C_ADDRESSINGMODE_7BIT);
  EXPECT_EQ(huart2.Instance, static_cast<USART_TypeDef *>(USART2));
  EXPECT_EQ(huart2.Init.BaudRate, 115200u);
  EXPECT_EQ(huart2.Init.Mode, UART_MODE_TX_RX);
}

// A failed engine start is not fatal: the error line appears once, between the init marker and the
// first learning line, and all ten buffers are still learned.
TEST_F(MainModule, FailedEngineInitialisationIsReportedOnceAndLearningGoesOn) {
  board().engine_init = TOVA_COMPILER_ERROR;
  const std::string console = run_firmware();
  EXPECT_EQ(console, "Hello World !!!\r\n{init}Error: TOVA not recognized\r\n" + learning_lines());
}

struct IdentityCase {
  I2cAnswer answer;
  const char *printed;
};

// Three delays are allowed and the fourth ends the run, which gives exactly three repeats. Each
// delay comes before its message, and the value 0x05 checks that the identity is printed with two
// digits.
TEST_F(MainModule, ForeignOrSilentAccelerometerRepeatsTheIdentityErrorEverySecond) {
  const std::vector<IdentityCase> cases = {
      {{HAL_OK, HAL_I2C_ERROR_NONE, 0x6A}, "6a"},
      {{HAL_OK, HAL_I2C_ERROR_NONE, 0x05}, "05"},
      {{HAL_OK, HAL_I2C_ERROR_NONE, 0xFF}, "ff"},
      {{HAL_ERROR, HAL_I2C_ERROR_AF, 0x22}, "00"},  // nothing answered: the preset stays
  };
  for (const auto &c : cases) {
    reset_board();
    board().i2c_read = [&](uint16_t) { return c.answer; };
    board().delays_allowed = 3;
    const std::string console = run_firmware();

    std::string line = "[delay 1000]Error: who_am_i not recognized (";
    line += c.printed;
    line += ")\r\n";
    EXPECT_EQ(console, line + line + line) << c.printed;
    // The loop repeats only the message. The identity is not read again, so a device that starts
    // answering later would not be noticed.
    EXPECT_EQ(board().i2c_calls.size(), 1u) << "read once, never configured";
    EXPECT_EQ(board().learn_calls + board().detect_calls, 0);
  }
}

TEST_F(MainModule, BringUpFailureStopsInErrorHandlerBeforeAnyOutput) {
  struct Case {
    // A pointer to member lets each row choose which single answer fails while the other steps
    // keep their HAL_OK default.
    HAL_StatusTypeDef tova_test::FakeBoard::*step;
    HAL_StatusTypeDef result;
    const char *last_call;
  };
  const std::vector<Case> cases = {
      {&tova_test::FakeBoard::osc_config, HAL_TIMEOUT, "HAL_RCC_OscConfig"},
      {&tova_test::FakeBoard::clock_config, HAL_ERROR, "HAL_RCC_ClockConfig"},
      {&tova_test::FakeBoard::i2c_init, HAL_ERROR, "HAL_I2C_Init"},
      {&tova_test::FakeBoard::uart_init, HAL_BUSY, "HAL_UART_Init"},
  };
  for (const auto &c : cases) {
    reset_board();
    board().*c.step = c.result;
    // The marker is the entire output, so even the greeting must come after the last bring-up
    // step. The last recorded call then shows that nothing followed the failing one.
    EXPECT_EQ(run_firmware(), "[Error_Handler]") << c.last_call;
    EXPECT_EQ(board().platform_calls.back(), c.last_call);
  }
}

// Raw byte pairs (low, high) and the axis value they stand for.
struct AxisCase {
  uint8_t low, high;
  int16_t value;
};
// Covers both ends of the signed range, both signs near zero, and a pair with unlike bytes that
// exposes swapped order: 0x34 and 0x12 must give 0x1234, not 0x3412.
const std::vector<AxisCase> kAxisCases = {
    {0x00, 0x80, -32768}, {0xFF, 0x7F, 32767}, {0xFF, 0xFF, -1}, {0x01, 0x00, 1}, {0x34, 0x12, 0x1234}};

TEST_F(MainModule, FillBufferStoresEachSampleAsInterleavedSignedAxes) {
  // Sample i: X from case i, Y from case i + 1, Z from case i + 2 (cyclically).
  const auto axis_case = [](int sample, int axis) {
    // Wraps round the five cases, so sample 4, axis 1 takes case 5 % 5 = 0. Neighbouring axes
    // always differ, which would reveal mixed-up positions.
    return kAxisCases[static_cast<size_t>(sample + axis) % kAxisCases.size()];
  };
  int reads = 0;
  board().i2c_read = [&](uint16_t reg) {
    // The running count alone tells which byte is being asked for: read 8 is sample 1, position 2,
    // so the low byte of Y at register 0x2A.
    const int sample = reads / kReadsPerSample;
    const int position = reads % kReadsPerSample;
    ++reads;
    EXPECT_EQ(reg, 0x28 + position) << "registers are read one by one in order";
    const AxisCase c = axis_case(sample, position / 2);
    return I2cAnswer{HAL_OK, HAL_I2C_ERROR_NONE, position % 2 ? c.high : c.low};
  };
  // The filler is not a value of any axis case, so an element that fill_buffer skipped cannot pass
  // the comparison.
  std::vector<float> buffer(kSamples * 3, 12345.0f);
  fill_buffer(buffer.data());

  EXPECT_EQ(reads, kSamples * kReadsPerSample);
  EXPECT_EQ(board().led_toggles, kSamples);
  for (int i = 0; i < kSamples; ++i) {
    for (int axis = 0; axis < 3; ++axis) {
      // Exact comparison is sound because a float represents every 16-bit integer without
      // rounding.
      ASSERT_EQ(buffer[static_cast<size_t>(3 * i + axis)], static_cast<float>(axis_case(i, axis).value))
          << "sample " << i << " axis " << axis;
    }
  }
  for (const auto &call : board().i2c_calls) {
    EXPECT_EQ(call.device, 0xD5);
    EXPECT_EQ(call.length, 1);
  }
}

TEST_F(MainModule, FailedReadLeavesThatByteFromThePreviousSample) {
  int reads = 0;
  board().i2c_read = [&](uint16_t reg) {
    const int sample = reads++ / kReadsPerSample;
    // Only the high byte of X in sample 1 fails. The fake stores nothing on failure, so what the
    // firmware held before shows through.
    if (sample == 1 && reg == 0x29) return I2cAnswer{HAL_ERROR, HAL_I2C_ERROR_AF, 0};
    // Each byte carries its sample in the high digit and its position in the low one, such as 0x13
    // for sample 1, position 3. Values wrap from sample 16 on, but only the first two samples are
    // checked.
    return I2cAnswer{HAL_OK, HAL_I2C_ERROR_NONE, static_cast<uint8_t>(sample * 16 + (reg - 0x28))};
  };
  std::vector<float> buffer(kSamples * 3);
  fill_buffer(buffer.data());
  // Sample 0's X is 0x0100; sample 1's X keeps sample 0's high byte 0x01 under its low 0x10.
  EXPECT_EQ(buffer[0], static_cast<float>(0x0100));
  // The neighbouring Y value shows that the failure costs one byte only and that reading carries
  // on with the next register.
  EXPECT_EQ(buffer[3], static_cast<float>(0x0110));
  EXPECT_EQ(buffer[4], static_cast<float>(0x1312));
}

TEST_F(MainModule, BusFunctionsMapHalFailuresToBspCodes) {
  struct Case {
    HAL_StatusTypeDef status;
    uint32_t error;
    int32_t expected;
  };
  // An acknowledge failure is reported only when it is the sole error flag: combined with a
  // time-out it becomes a peripheral failure, so the code must compare the whole error word rather
  // than test one bit.
  const std::vector<Case> cases = {
      {HAL_OK, HAL_I2C_ERROR_NONE, BSP_ERROR_NONE},
      {HAL_ERROR, HAL_I2C_ERROR_AF, BSP_ERROR_BUS_ACKNOWLEDGE_FAILURE},
      {HAL_ERROR, HAL_I2C_ERROR_AF | HAL_I2C_ERROR_TIMEOUT, BSP_ERROR_PERIPH_FAILURE},
      {HAL_ERROR, HAL_I2C_ERROR_TIMEOUT, BSP_ERROR_PERIPH_FAILURE},
      {HAL_ERROR, HAL_I2C_WRONG_START, BSP_ERROR_PERIPH_FAILURE},
      {HAL_BUSY, HAL_I2C_ERROR_NONE, BSP_ERROR_PERIPH_FAILURE},
      {HAL_BUSY, HAL_I2C_ERROR_TIMEOUT, BSP_ERROR_PERIPH_FAILURE},
      {HAL_TIMEOUT, HAL_I2C_ERROR_TIMEOUT, BSP_ERROR_PERIPH_FAILURE},
  };
  for (const auto &c : cases) {
    reset_board();
    // One answer serves both directions, so the read and write functions are held to the same
    // mapping.
    const I2cAnswer answer{c.status, c.error, 0x5A};
    board().i2c_read = [&](uint16_t) { return answer; };
    board().i2c_write = answer;
    uint8_t byte = 0x11;
    EXPECT_EQ(BSP_I2C1_ReadReg(0xD5, 0x0F, &byte, 1), c.expected)
        << "read, status " << c.status << " error 0x" << std::hex << c.error;
    EXPECT_EQ(BSP_I2C1_WriteReg(0xD4, 0x10, &byte, 1), c.expected)
        << "write, status " << c.status << " error 0x" << std::hex << c.error;
    ASSERT_EQ(board().i2c_calls.size(), 2u);
    EXPECT_EQ(board().i2c_calls[0].device, 0xD5);
    EXPECT_EQ(board().i2c_calls[1].device, 0xD4);
    EXPECT_EQ(board().i2c_calls[1].timeout, BUS_I2C1_POLL_TIMEOUT);
  }
}

TEST_F(MainModule, ConsoleWriteIsOneTransferWithATimeOutThatFitsItsLength) {
  struct Case {
    int file;
    int length;
    uint32_t timeout_ms;  // 10 bit times per character at 115200 baud, rounded up, + 10 ms
  };
  // 115 characters take 9.98 ms, rounded up to 10, giving 20; 116 take 10.07 ms, rounded up to 11,
  // giving 21. The pair catches truncation or rounding to nearest.
  const std::vector<Case> cases = {
      {1, 1, 11}, {1, 3, 11}, {2, 3, 11}, {1, 17, 12}, {1, 52, 15}, {1, 115, 20},
      {1, 116, 21}, {1, 127, 22}, {1, 1024, 99},
  };
  for (const auto &c : cases) {
    reset_board();
    std::string text(static_cast<size_t>(c.length), 'x');
    text.back() = '\n';
    EXPECT_EQ(_write(c.file, text.data(), c.length), c.length) << c.length;
    ASSERT_EQ(board().uart_calls.size(), 1u) << c.length;
    EXPECT_EQ(board().uart_calls[0].bytes, text);
    EXPECT_EQ(board().uart_calls[0].timeout, c.timeout_ms) << c.length;
    // The line time at the nominal rate fits in the time-out less the 1 ms tick granularity.
    EXPECT_LT(c.length * 10.0 / 115200.0 * 1000.0, c.timeout_ms - 1.0) << c.length;
  }
}

TEST_F(MainModule, ConsoleWriteReportsNothingToSendAndFailedTransfers) {
  char text[] = "abc\n";
  EXPECT_EQ(_write(1, text, 0), 0);
  EXPECT_TRUE(board().uart_calls.empty()) << "nothing to send, nothing sent";

  for (HAL_StatusTypeDef failure : {HAL_TIMEOUT, HAL_BUSY, HAL_ERROR}) {
    reset_board();
    board().uart_results = {failure};
    // Cleared first so that EIO can only come from this call.
    errno = 0;
    EXPECT_EQ(_write(1, text, 4), -1) << failure;
    EXPECT_EQ(errno, EIO) << failure;
  }
}

// The HAL takes a 16-bit count, so one transfer carries at most 65535 bytes and the remaining 4465
// need a second.
TEST_F(MainModule, ConsoleWriteBeyondTheHalsCountGoesOutInPiecesAndReportsWhatLeft) {
  std::string text(70000, 'y');
  EXPECT_EQ(_write(1, text.data(), 70000), 70000);
  ASSERT_EQ(board().uart_calls.size(), 2u);
  EXPECT_EQ(board().uart_calls[0].bytes.size(), 65535u);
  EXPECT_EQ(board().uart_calls[1].bytes.size(), 70000u - 65535u);

  reset_board();
  board().uart_results = {HAL_OK, HAL_TIMEOUT};
  // Once some bytes are out, a failure returns their count instead of -1, so the caller can resume
  // from there without sending them twice.
  EXPECT_EQ(_write(1, text.data(), 70000), 65535) << "the first piece is out, the second not";
}

}  // namespace
