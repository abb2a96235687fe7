// Checks of main.o, the main module compiled by itself: it must leave the platform layer,
// the engine and the C library to the final link, and resolve everything of its own.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "elf_file.h"

namespace {

using tova_test::ElfFile;

// The object is loaded on the first call and shared by the tests after that. Being a static local,
// it outlives them, so the symbol and section pointers taken from it stay usable.
const ElfFile &main_object() {
  static const ElfFile file(TOVA_MAIN_OBJECT);
  return file;
}

// Gathers what main.o expects from elsewhere, as demangled names: a C function appears bare, a C++
// function with its parameter list.
std::set<std::string> undefined_names() {
  std::set<std::string> names;
  for (const auto &s : main_object().symbols()) {
    if (!s.defined && s.type != STT_SECTION && s.type != STT_FILE) names.insert(s.demangled);
  }
  return names;
}

TEST(MainObject, LeavesPlatformEngineAndLibraryCallsToTheLink) {
  const auto undefined = undefined_names();
  // These names are looked up whole, so a match also shows C linkage: a reference with C++ linkage
  // would be listed as "HAL_Init()" and miss.
  for (const char *name :
       {"HAL_Init", "HAL_Delay", "HAL_RCC_OscConfig", "HAL_RCC_ClockConfig", "HAL_GPIO_Init",
        "HAL_GPIO_WritePin", "HAL_GPIO_TogglePin", "HAL_I2C_Init", "HAL_I2C_Mem_Read",
        "HAL_I2C_Mem_Write", "HAL_I2C_GetError", "HAL_UART_Init", "HAL_UART_Transmit",
        "tova_anomalydetection_init", "tova_anomalydetection_learn",
        "tova_anomalydetection_detect", "printf", "puts", "__errno"}) {
    EXPECT_TRUE(undefined.count(name)) << name << " should be left to the final link";
  }
}

TEST(MainObject, DefinesEverythingOfItsOwn) {
  const std::set<std::string> own = {
      "main", "my_wait", "fill_buffer", "monitor_acc", "acc_reg_read", "acc_reg_write",
      "BSP_I2C1_ReadReg", "BSP_I2C1_WriteReg", "SystemClock_Config", "MX_GPIO_Init",
      "MX_I2C1_Init", "MX_USART2_UART_Init", "Error_Handler", "_write", "hi2c1", "huart2",
      "input_user_buffer", "acc_x", "acc_y", "acc_z", "s00", "s21"};
  for (const auto &name : undefined_names()) {
    // Cuts a C++ parameter list, so "my_wait(int)" is compared as "my_wait". Without a '(' find
    // gives npos and the whole name is kept.
    const std::string base = name.substr(0, name.find('('));
    EXPECT_FALSE(own.count(base)) << name << " is the main module's own but left undefined";
  }
  for (const auto &name : own) {
    const auto *s = main_object().symbol(name);
    // Must be an ASSERT, because the next checks dereference s.
    ASSERT_NE(s, nullptr) << name;
    EXPECT_TRUE(s->defined) << name;
    EXPECT_EQ(s->binding, static_cast<unsigned>(STB_GLOBAL)) << name;
  }
}

TEST(MainObject, IsARelocatableArmObject) {
  // Segments come from program headers, which the linker adds and a relocatable object lacks.
  EXPECT_TRUE(main_object().segments().empty()) << "main.o must not be linked";
  EXPECT_NE(main_object().section(".symtab"), nullptr);
}

}  // namespace
