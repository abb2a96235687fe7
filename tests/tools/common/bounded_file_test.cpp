#include "common/bounded_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tova::common {
namespace {

std::string temp_file(const std::string &name, const std::string &content) {
  std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

TEST(BoundedFile, ReadsUpToTheLimitAndRefusesMore) {
  const std::string path = temp_file("bounded_four.bin", "abcd");
  EXPECT_EQ(read_bounded_file(path, 4, "a test file"), "abcd");
  try {
    read_bounded_file(path, 3, "a test file");
    FAIL() << "a file over the limit was read";
  } catch (const FileReadError &error) {
    EXPECT_EQ(error.problem(), "holds more than 3 bytes, the most read for a test file");
    EXPECT_EQ(std::string(error.what()), path + ": holds more than 3 bytes, the most read for a test file");
  }
  std::remove(path.c_str());
}

// An endless device must end at the limit, not when memory runs out.
TEST(BoundedFile, AnEndlessFileStopsAtTheLimit) {
  EXPECT_THROW(read_bounded_file("/dev/zero", 1 << 20, "a test file"), FileReadError);
}

TEST(BoundedFile, MissingFileAndDirectoryAreNamed) {
  EXPECT_THROW(
      {
        try {
          read_bounded_file("/nonexistent/file", 10, "x");
        } catch (const FileReadError &error) {
          EXPECT_EQ(error.problem(), "cannot be opened (No such file or directory)");
          throw;
        }
      },
      FileReadError);
  EXPECT_THROW(read_bounded_file("/", 10, "x"), FileReadError);
}

TEST(BoundedFile, SizeTextUsesTheLargestWholeUnit) {
  EXPECT_EQ(size_text(1 << 20), "1 MiB");
  EXPECT_EQ(size_text(64u << 20), "64 MiB");
  EXPECT_EQ(size_text(512 * 1024), "512 KiB");
  EXPECT_EQ(size_text(1536), "1536 bytes");
}

}  // namespace
}  // namespace tova::common
