// sigrok-cli's protocol decoders run over a trace file, and what they show for the firmware's
// transactions: the annotation lines of a decoder, and the lines expected for a one-byte
// register read (write 0xD4 and the register, repeated START, 0xD5, one byte NACKed, STOP) and
// a one-byte register write of the accelerometer at 0x6A.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim::test {

inline bool have_sigrok_cli() { return !std::string(TOVA_SIGROK_CLI).empty(); }

// Runs sigrok-cli on the VCD file with `decoder_arguments` (-P ... -A ...); the annotation
// lines without the decoder's "i2c-1: " prefix. A failed run fails the current test.
inline std::vector<std::string> sigrok_annotations(const std::string &vcd_path, const std::string &decoder_arguments) {
  std::string command = std::string(TOVA_SIGROK_CLI) + " -I vcd -i " + vcd_path + " " + decoder_arguments + " 2>&1";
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

inline const std::string kI2cDecoder =
    "-P i2c:scl=i2c1_scl:sda=i2c1_sda"
    " -A i2c=start:repeat-start:stop:ack:nack:address-read:address-write:data-read:data-write";
inline const std::string kConsoleDecoder =
    "-P uart:rx=usart2_tx:baudrate=115200:data_bits=8:parity=none:stop_bits=1.0 -A uart=rx-data";

inline std::string hex(uint8_t byte) {
  std::array<char, 3> digits{};
  std::snprintf(digits.data(), digits.size(), "%02X", byte);
  return digits.data();
}

inline void add_register_read(std::vector<std::string> &out, uint8_t reg, uint8_t value) {
  out.insert(out.end(), {"Start", "Write", "Address write: 6A", "ACK", "Data write: " + hex(reg), "ACK",
                         "Start repeat", "Read", "Address read: 6A", "ACK", "Data read: " + hex(value), "NACK", "Stop"});
}

inline void add_register_write(std::vector<std::string> &out, uint8_t reg, uint8_t value) {
  out.insert(out.end(), {"Start", "Write", "Address write: 6A", "ACK", "Data write: " + hex(reg), "ACK",
                         "Data write: " + hex(value), "ACK", "Stop"});
}

// The console bytes as the uart decoder shows them (hexadecimal).
inline std::vector<std::string> uart_annotations(const std::string &text) {
  std::vector<std::string> out;
  for (char c : text) out.push_back(hex(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace sim::test
