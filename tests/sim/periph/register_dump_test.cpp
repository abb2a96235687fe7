#include <map>
#include <string>

#include "model_fixture.h"
#include "periph/exti.h"
#include "periph/flash_interface.h"
#include "periph/gpio.h"
#include "periph/pwr.h"
#include "periph/syscfg.h"
#include "periph/usart.h"

namespace sim::test {
namespace {

std::map<std::string, uint32_t> dump_of(const std::vector<const Peripheral *> &blocks) {
  std::map<std::string, uint32_t> dump;
  for (const Peripheral *block : blocks) {
    for (const auto &[name, value] : block->registers()) dump[std::string(block->name()) + "." + name] = value;
  }
  return dump;
}

TEST(RegisterDump, NamesTheManualsRegistersAndShowsTheFirmwaresSettings) {
  TestBoard board;
  FlashInterface flash(board.log, board.rcc);
  Pwr pwr(board.log, board.rcc);
  Gpio gpioa(board.context, GpioPort::kA);
  Syscfg syscfg(board.context);
  Exti exti(board.context, syscfg);
  Usart usart(board.context);

  board.enable_clock(Bus::kApb2, 14);
  board.enable_clock(Bus::kApb1, 28);
  flash.write(0x00, 0x0700, 4);
  pwr.write(0x00, 0x8000, 4);
  flash.write(0x00, 2, 1);  // the latency byte alone, as the HAL writes it
  board.run_firmware_clock_setup();
  board.enable_clock(Bus::kAhb1, 0);
  syscfg.write(0x14, 0x0020, 4);
  board.enable_clock(Bus::kApb1, 17);
  usart.write(0x08, 0x016C, 4);
  usart.write(0x0C, 0x200C, 4);

  board.clock.take_skip_request();
  auto dump = dump_of({&board.rcc, &flash, &pwr, &gpioa, &syscfg, &exti, &usart});
  EXPECT_FALSE(board.clock.take_skip_request()) << "dumping has no side effect";
  const std::map<std::string, uint32_t> expected = {
      {"RCC.PLLCFGR", 0x07015410}, {"RCC.CFGR", 0x0000100A},     {"RCC.CR", 0x03000083},
      {"FLASH.ACR", 0x00000702},   {"PWR.CR", 0x00008000},       {"GPIOA.MODER", 0xA8000000},
      {"GPIOA.BSRR", 0},           {"SYSCFG.EXTICR4", 0x00000020}, {"EXTI.PR", 0},
      {"USART2.BRR", 0x0000016C},  {"USART2.CR1", 0x0000200C},   {"USART2.SR", 0x000000C0},
  };
  for (const auto &[name, value] : expected) {
    ASSERT_TRUE(dump.count(name)) << name;
    EXPECT_EQ(dump.at(name), value) << name;
  }
  EXPECT_EQ(board.log.count(), 0u) << board.all_warnings();
}

}  // namespace
}  // namespace sim::test
