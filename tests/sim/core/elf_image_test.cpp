// Image loading: demangled base names, and clear errors for what is not a linked ARM image.
#include "core/elf_image.h"

#include <gtest/gtest.h>

#include <fstream>

namespace sim {
namespace {

TEST(DemangledBaseName, StripsNamespacesClassesAndParameters) {
  const std::pair<const char *, const char *> cases[] = {
      {"_Z7my_waitl", "my_wait"},
      {"_ZN3sim5Board3runEv", "run"},
      {"_ZN4demo8templateIiE5applyEPKc", "apply"},
      {"main", "main"},
      {"_Zgarbage", "_Zgarbage"},
  };
  for (const auto &[mangled, base] : cases) EXPECT_EQ(demangled_base_name(mangled), base) << mangled;
}

TEST(ElfImage, FindsTheTestProgramsFunctionsWithoutTheThumbBit) {
  ElfImage image = ElfImage::load(TOVA_CORE_PROGRAM);
  std::optional<Symbol> done = image.find("done");
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->is_function);
  EXPECT_EQ(done->address & 1u, 0u);
  const Symbol *inside = image.function_at(done->address + 2);
  ASSERT_NE(inside, nullptr);
  EXPECT_EQ(inside->base_name, "done");
}

void expect_image_error(const std::string &path, const std::string &fragment) {
  try {
    ElfImage::load(path);
    ADD_FAILURE() << path << " loaded";
  } catch (const ImageError &error) {
    EXPECT_NE(std::string(error.what()).find(fragment), std::string::npos) << error.what();
  }
}

TEST(ElfImage, RefusesWhatIsNotALinkedArmImage) {
  std::string text_file = ::testing::TempDir() + "not_an_image.txt";
  std::ofstream(text_file) << "Hello World !!!\r\n";
  expect_image_error(text_file, "not an ELF file");
  expect_image_error(::testing::TempDir() + "does_not_exist.elf", "cannot open");
  expect_image_error("/proc/self/exe", "not a 32-bit ARM image");
}

}  // namespace
}  // namespace sim
