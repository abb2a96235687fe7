#include "f32_reader.h"
#include "input_error.h"
#include "sample_stream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tova::tool {
namespace {

std::string little_endian_bytes(const std::vector<float> &values) {
  std::string bytes;
  for (const float v : values) {
    const auto word = std::bit_cast<std::uint32_t>(v);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(word >> shift));
  }
  return bytes;
}

std::string thrown_message(const auto &action) {
  try {
    action();
  } catch (const InputError &error) {
    return error.what();
  }
  return "(nothing thrown)";
}

TEST(F32Reader, DecodesLittleEndianBitForBit) {
  const std::vector<float> values = {1.0f, -32768.0f, 0x1p-149f, -0.0f, INFINITY, 123.5f};
  const std::vector<float> decoded = parse_f32(little_endian_bytes(values), "a.f32");
  ASSERT_EQ(decoded.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(decoded[i]), std::bit_cast<std::uint32_t>(values[i]));
  }
}

TEST(F32Reader, RejectsSizesThatAreNotWholeSamples) {
  const std::string three_values = little_endian_bytes({1, 2, 3});
  EXPECT_EQ(thrown_message([&] { parse_f32(three_values + "x", "a.f32"); }),
            "a.f32: 13 bytes is not a whole number of 4-byte float32 values; is it really a "
            "float32 recording? (--format csv reads text)");
  EXPECT_EQ(thrown_message([&] { parse_f32(three_values + little_endian_bytes({4}), "a.f32"); }),
            "a.f32: 4 float32 values do not make whole x, y, z samples (1 left over)");
}

TEST(DetectFormat, TextIsCsvAndFloatsAreF32) {
  EXPECT_EQ(detect_format("x_g,y_g,z_g\r\n0.1,\t0.2,0.3\n"), InputFormat::csv);
  EXPECT_EQ(detect_format(little_endian_bytes({1000, -200, 16384})), InputFormat::f32);
  EXPECT_EQ(detect_format(std::string("1,2,3\n\0", 7)), InputFormat::f32);
}

class SampleStreamFiles : public testing::Test {
 protected:
  // ctest runs each test as a process of its own, in parallel: one folder per test.
  std::filesystem::path dir_ = std::filesystem::path(testing::TempDir()) /
                               ("sample_stream_test_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string &name, const std::string &bytes) {
    const auto path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
};

TEST_F(SampleStreamFiles, JoinsFilesOfBothFormatsInOrderAndCountsBuffers) {
  // 200 samples of float32, then 100 of CSV: one whole buffer and 44 samples after it.
  std::vector<float> first;
  for (int i = 0; i < 200 * 3; ++i) first.push_back(static_cast<float>(i));
  std::string second = "x,y,z\n";
  for (int i = 600; i < 900; i += 3) {
    second += std::to_string(i) + "," + std::to_string(i + 1) + "," + std::to_string(i + 2) + "\n";
  }
  const SampleStream stream = load_sample_stream(
      {write("a.f32", little_endian_bytes(first)), write("b.csv", second)},
      InputFormat::automatic, std::nullopt);
  ASSERT_EQ(stream.values.size(), 900u);
  for (int i = 0; i < 900; ++i) ASSERT_EQ(stream.values[i], static_cast<float>(i));
  EXPECT_EQ(stream.sample_count(), 300u);
  EXPECT_EQ(stream.buffer_count(), 1u);
  EXPECT_EQ(stream.trailing_samples(), 44u);
  EXPECT_EQ(stream.buffer(0), stream.values.data());
}

TEST_F(SampleStreamFiles, ForcedFormatOverridesContent) {
  // Twelve bytes of text are three float32 values when the user says so.
  const std::string path = write("text.bin", "1,2,3\n4,5,6\n");
  EXPECT_EQ(load_sample_stream({path}, InputFormat::csv, std::nullopt).values.size(), 6u);
  EXPECT_EQ(load_sample_stream({path}, InputFormat::f32, std::nullopt).values.size(), 3u);
}

TEST_F(SampleStreamFiles, MissingFileAndDirectoryAreNamed) {
  const std::string missing = (dir_ / "nope.csv").string();
  EXPECT_EQ(thrown_message([&] { load_sample_stream({missing}, InputFormat::automatic, {}); }),
            missing + ": cannot open (No such file or directory)");
  EXPECT_EQ(thrown_message([&] { load_sample_stream({dir_.string()}, InputFormat::automatic, {}); }),
            dir_.string() + ": is a directory, not a recording");
}

}  // namespace
}  // namespace tova::tool
