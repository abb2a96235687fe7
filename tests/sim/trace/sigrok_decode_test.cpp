// The trace as a logic analyser's software reads it: sigrok-cli's i2c and uart decoders must
// find in the VCD file exactly the transactions the firmware makes and the console text it sends.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "trace/vcd_writer.h"
#include "trace_bench.h"

namespace sim::test {
namespace {

// Annotation lines of one decoder run, without the decoder's "i2c-1: " prefix.
std::vector<std::string> decode(const std::string &arguments) {
  std::string command = std::string(TOVA_SIGROK_CLI) + " " + arguments + " 2>&1";
  FILE *pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (!pipe) return {};
  std::vector<std::string> lines;
  std::array<char, 512> buffer{};
  while (fgets(buffer.data(), buffer.size(), pipe)) {
    std::string line = buffer.data();
    if (!line.empty() && line.back() == '\n') line.pop_back();
    auto colon = line.find(": ");
    lines.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return lines;
}

std::string hex(uint8_t byte) {
  std::array<char, 3> digits{};
  std::snprintf(digits.data(), digits.size(), "%02X", byte);
  return digits.data();
}

// What the i2c decoder shows for the firmware's one-byte register read (write 0xD4 and the
// register, repeated START, 0xD5, one byte NACKed, STOP) and register write.
void expect_register_read(std::vector<std::string> &out, uint8_t reg, uint8_t value) {
  out.insert(out.end(), {"Start", "Write", "Address write: 6A", "ACK", "Data write: " + hex(reg), "ACK",
                         "Start repeat", "Read", "Address read: 6A", "ACK", "Data read: " + hex(value), "NACK", "Stop"});
}
void expect_register_write(std::vector<std::string> &out, uint8_t reg, uint8_t value) {
  out.insert(out.end(), {"Start", "Write", "Address write: 6A", "ACK", "Data write: " + hex(reg), "ACK",
                         "Data write: " + hex(value), "ACK", "Stop"});
}

TEST(SigrokDecode, FindsTheFirmwaresTransactionsAndConsoleText) {
  if (std::string(TOVA_SIGROK_CLI).empty()) GTEST_SKIP() << "sigrok-cli not found at configure time: run tools/bootstrap";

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
  expect_register_read(expected_i2c, 0x0F, 0x22);
  expect_register_write(expected_i2c, 0x10, 0x50);
  const std::array<uint8_t, 6> output{0x00, 0x10, 0x00, 0xE0, 0x00, 0x40};
  for (uint8_t i = 0; i < output.size(); ++i) expect_register_read(expected_i2c, static_cast<uint8_t>(0x28 + i), output[i]);
  EXPECT_EQ(decode("-I vcd -i " + path +
                   " -P i2c:scl=i2c1_scl:sda=i2c1_sda"
                   " -A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write"),
            expected_i2c);

  std::vector<std::string> expected_uart;
  for (char c : text) expected_uart.push_back(hex(static_cast<uint8_t>(c)));
  EXPECT_EQ(decode("-I vcd -i " + path + " -P uart:rx=usart2_tx:baudrate=115200:data_bits=8:parity=none:stop_bits=1.0"
                   " -A uart=rx-data"),
            expected_uart);
}

}  // namespace
}  // namespace sim::test
