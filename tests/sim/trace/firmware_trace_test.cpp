// The real firmware image on the simulated board, traced through bring-up and its first
// samples: sigrok-cli must read from the VCD file exactly what the bus and the USART models saw,
// and that is the firmware's protocol: the identity read, the control write, then the six output
// registers one transaction each, and the console's first lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board.h"
#include "sigrok_decoder.h"
#include "trace/vcd_writer.h"
#include "vcd_reader.h"

namespace sim::test {
namespace {

// What the i2c decoder shows for one event the bus model reported.
void add_annotations(std::vector<std::string> &out, const I2cBusEvent &event) {
  const char *acknowledge = event.acknowledged ? "ACK" : "NACK";
  switch (event.kind) {
    case I2cBusEvent::Kind::kStart: out.push_back("Start"); break;
    case I2cBusEvent::Kind::kRepeatedStart: out.push_back("Start repeat"); break;
    case I2cBusEvent::Kind::kAddress:
      out.insert(out.end(), {event.read ? "Read" : "Write",
                             std::string(event.read ? "Address read: " : "Address write: ") + hex(event.byte >> 1), acknowledge});
      break;
    case I2cBusEvent::Kind::kByte:
      out.insert(out.end(), {std::string(event.read ? "Data read: " : "Data write: ") + hex(event.byte), acknowledge});
      break;
    case I2cBusEvent::Kind::kStop: out.push_back("Stop"); break;
    case I2cBusEvent::Kind::kArbitrationLost: ADD_FAILURE() << "arbitration lost"; break;
  }
}

TEST(FirmwareTrace, BringUpAndFirstSamplesDecodeAsTheModelsSawThem) {
  if (!have_sigrok_cli()) GTEST_SKIP() << "sigrok-cli not found at configure time: run tools/bootstrap";
  if (!std::filesystem::exists(TOVA_FIRMWARE_ELF)) GTEST_SKIP() << TOVA_FIRMWARE_ELF << " is absent: make firmware first";

  ElfImage image = ElfImage::load(TOVA_FIRMWARE_ELF);
  BoardOptions options;
  options.stop_at = 40 * kPsPerMs;  // bring-up, the greeting and about ten samples
  Board board(image, options);
  std::vector<std::string> bus_seen;
  board.i2c1().on_bus_event([&](const I2cBusEvent &event) { add_annotations(bus_seen, event); });
  const std::string path = std::string(TOVA_TRACE_TEST_DIR) + "/firmware_bring_up.vcd";
  VcdWriter writer(path);
  writer.attach(board.i2c1(), board.usart2(), board.gpio(GpioPort::kA), Board::kLedPin);
  board.run();
  writer.finish(board.clock().now());
  EXPECT_EQ(board.log().count(), 0u);

  std::vector<std::string> decoded = sigrok_annotations(path, kI2cDecoder);
  EXPECT_EQ(decoded, bus_seen);

  // The firmware's own order: identity, control, then 0x28..0x2D over and over.
  std::vector<std::string> bring_up;
  add_register_read(bring_up, 0x0F, 0x22);
  add_register_write(bring_up, 0x10, 0x50);
  ASSERT_GT(decoded.size(), bring_up.size());
  EXPECT_EQ(std::vector<std::string>(decoded.begin(), decoded.begin() + bring_up.size()), bring_up);
  std::vector<std::string> registers;
  for (const std::string &line : decoded) {
    if (line.starts_with("Data write: ")) registers.push_back(line.substr(12));
  }
  const std::vector<std::string> sample{"28", "29", "2A", "2B", "2C", "2D"};
  ASSERT_GE(registers.size(), 3 + 6 * 5u) << "fewer than five samples in the trace";
  for (std::size_t i = 3; i < registers.size(); ++i) EXPECT_EQ(registers[i], sample[(i - 3) % 6]) << "transaction " << i;

  std::string console = board.usart2().sent_text();
  EXPECT_TRUE(console.starts_with("Hello World !!!\r\nLearning process (0)\r\n")) << console;
  EXPECT_EQ(sigrok_annotations(path, kConsoleDecoder), uart_annotations(console));

  EXPECT_EQ(read_vcd(path).of("led_pa5").size(), board.led_toggles());
}

}  // namespace
}  // namespace sim::test
