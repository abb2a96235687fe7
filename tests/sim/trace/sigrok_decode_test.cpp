// The trace as a logic analyser's software reads it: sigrok-cli's i2c and uart decoders must
// find in the VCD file exactly the transactions the firmware makes and the console text it sends.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "sigrok_decoder.h"
#include "trace/vcd_writer.h"
#include "trace_bench.h"

namespace sim::test {
namespace {

TEST(SigrokDecode, FindsTheFirmwaresTransactionsAndConsoleText) {
  if (!have_sigrok_cli()) GTEST_SKIP() << "sigrok-cli not found at configure time: run tools/bootstrap";

  TraceBench bench;
  // X +0.25 g, Y -0.5 g, Z +1 g at +-2 g: 0x1000, 0xE000, 0x4000.
  bench.vibration = ScriptedSource(Acceleration{0.25, -0.5, 1.0});
  const std::string text = "Hello World !!!\r\nLearning process (0)\r\n";
  const std::string path = std::string(TOVA_TRACE_TEST_DIR) + "/firmware_transactions.vcd";
  {
    VcdWriter writer(path);
    writer.attach(bench.i2c, bench.usart, bench.port_a, kLedPin);
    bench.clock.advance_to(100 * kPsPerUs);  // bring-up: the bus idles before the first START
    EXPECT_EQ(bench.read_register(0x0F), 0x22);
    bench.write_register(0x10, 0x50);
    bench.send_text(text);
    bench.clock.advance_to(bench.clock.now() + 5 * kPsPerMs);  // one output period at 208 Hz
    for (uint8_t reg = 0x28; reg <= 0x2D; ++reg) bench.read_register(reg);
    bench.toggle_led();
    bench.clock.advance_to(bench.clock.now() + 100 * kPsPerUs);  // the last STOP goes out
    writer.finish(bench.clock.now());
  }

  std::vector<std::string> expected_i2c;
  add_register_read(expected_i2c, 0x0F, 0x22);
  add_register_write(expected_i2c, 0x10, 0x50);
  const std::array<uint8_t, 6> output{0x00, 0x10, 0x00, 0xE0, 0x00, 0x40};
  for (uint8_t i = 0; i < output.size(); ++i) add_register_read(expected_i2c, static_cast<uint8_t>(0x28 + i), output[i]);
  EXPECT_EQ(sigrok_annotations(path, kI2cDecoder), expected_i2c);
  EXPECT_EQ(sigrok_annotations(path, kConsoleDecoder), uart_annotations(text));
}

}  // namespace
}  // namespace sim::test
