// Replay of a recording: where between samples a time falls, the two units, the loop at the end,
// what a bad file is told, and a real ceiling-fan recording read back through the accelerometer.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "devices/accelerometer.h"
#include "devices/recording.h"
#include "i2c_bench.h"

namespace sim::test {
namespace {

constexpr Picoseconds kMs = kPsPerMs;

std::string write_file(const std::string &name, const std::string &text) {
  std::string path = std::string(TOVA_RECORDING_TEST_DIR) + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

void expect_near(const Acceleration &actual, const Acceleration &expected, const std::string &what) {
  for (std::size_t axis = 0; axis < 3; ++axis) EXPECT_NEAR(actual[axis], expected[axis], 1e-12) << what << " axis " << axis;
}

TEST(RecordingSource, InterpolatesBetweenSamplesAndLoopsAtTheEnd) {
  // Three samples at 200 Hz: one every 5 ms, the recording lasting 15 ms before it starts over.
  RecordingSource source({{0, 0, 0}, {1, 2, -4}, {3, 0, 0}}, 200.0, "table");
  struct Case {
    Picoseconds time;
    Acceleration expected;
    const char *what;
  };
  const Case cases[] = {
      {0, {0, 0, 0}, "first sample"},
      {5 * kMs, {1, 2, -4}, "second sample, exactly"},
      {2500 * kPsPerUs, {0.5, 1, -2}, "halfway between the first two"},
      {6250 * kPsPerUs, {1.5, 1.5, -3}, "a quarter of the way from the second to the third"},
      {12500 * kPsPerUs, {1.5, 0, 0}, "halfway from the last back to the first"},
      {15 * kMs, {0, 0, 0}, "one recording later: the first again"},
      {3000 * kMs + 2500 * kPsPerUs, {0.5, 1, -2}, "200 loops later, between the first two"},
  };
  for (const Case &c : cases) {
    expect_near(source.sample(c.time), c.expected, c.what);
    expect_near(source.sample(c.time), c.expected, std::string(c.what) + ", asked again");
  }
}

TEST(RecordingSource, RateSetsTheTimeBetweenSamples) {
  RecordingSource at_1khz({{0, 0, 0}, {1, 1, 1}}, 1000.0, "table");
  expect_near(at_1khz.sample(250 * kPsPerUs), {0.25, 0.25, 0.25}, "1 kHz, a quarter of a sample in");
  EXPECT_THROW(RecordingSource({{0, 0, 0}}, 0.0, "table"), std::invalid_argument);
  EXPECT_THROW(RecordingSource({{0, 0, 0}}, -200.0, "table"), std::invalid_argument);
  EXPECT_THROW(RecordingSource({{0, 0, 0}}, std::nan(""), "table"), std::invalid_argument);
}

TEST(RecordingSource, ReadsGAsTheyAreAndCountsAtSixteenThousandPerG) {
  const std::string text = "x_g,y_g,z_g\r\n0.5,-0.25,1.0\r\n\r\n+2,-2,0\r\n";
  RecordingSource in_g = RecordingSource::from_csv(write_file("units.csv", text), RecordingUnits::kG);
  ASSERT_EQ(in_g.size(), 2u);
  EXPECT_EQ(in_g.recorded(0), (Acceleration{0.5, -0.25, 1.0}));
  EXPECT_EQ(in_g.recorded(1), (Acceleration{2, -2, 0}));
  EXPECT_EQ(in_g.rate_hz(), 200.0);
  // Headers that name the columns in order, in any spelling the readers of this project take.
  for (const char *header : {"x,y,z", "X_G,Y_G,Z_G", "acc_x,acc_y,acc_z", "x_counts,y_raw,z"}) {
    bool counts = std::string(header).find("counts") != std::string::npos;
    std::string path = write_file("header.csv", std::string(header) + "\n0,0,1\n");
    EXPECT_EQ(RecordingSource::from_csv(path, counts ? RecordingUnits::kCounts : RecordingUnits::kG).size(), 1u)
        << header;
  }

  RecordingSource in_counts =
      RecordingSource::from_csv(write_file("counts.csv", "16384,-8192,-32768\n1,0,32767\n"), RecordingUnits::kCounts, 400.0);
  ASSERT_EQ(in_counts.size(), 2u);
  EXPECT_EQ(in_counts.recorded(0), (Acceleration{1.0, -0.5, -2.0}));
  EXPECT_EQ(in_counts.recorded(1), (Acceleration{1.0 / 16384, 0, 32767.0 / 16384}));
  expect_near(in_counts.sample(1250 * kPsPerUs), {(1.0 + 1.0 / 16384) / 2, -0.25, (-2.0 + 32767.0 / 16384) / 2},
              "400 Hz, halfway");

  EXPECT_EQ(recording_units_from_name("g"), RecordingUnits::kG);
  EXPECT_EQ(recording_units_from_name("counts"), RecordingUnits::kCounts);
  EXPECT_EQ(recording_units_from_name("G"), std::nullopt);
}

TEST(RecordingSource, BadFilesAreToldWhereAndWhy) {
  struct Case {
    const char *name;
    const char *text;
    const char *message;  // after the file's path
  };
  const Case cases[] = {
      {"not_a_number.csv", "x_g,y_g,z_g\n0,0,1\n0.1, abc ,1\n", ":3:6: y value 'abc' is not a number"},
      {"trailing_junk.csv", "0,0,1.0g\n", ":1:5: z value '1.0g' is not a number"},
      {"missing_value.csv", "0,0,1\n1,,1\n", ":2:3: y value is missing"},
      {"not_finite.csv", "nan,0,1\n", ":1:1: x value 'nan' is not a finite number"},
      {"too_few.csv", "0,0,1\n0,1\n", ":2:1: 2 fields, expected 3 (x,y,z)"},
      {"late_header.csv", "0,0,1\nx,y,z\n", ":2:1: x value 'x' is not a number"},
      {"empty.csv", "", " holds no samples"},
      {"header_only.csv", "x_g,y_g,z_g\n", " holds no samples"},
      {"axes_swapped.csv", "z_g,y_g,x_g\n1,0,0\n", ":1:1: header column 'z_g' is not the x axis"},
      {"time_column.csv", "t,x,y,z\n0,0,0,1\n", ":1:1: header has 4 columns, expected 3"},
      {"counts_read_as_g.csv", "acc_x,y_counts,z\n0,0,16384\n",
       ":1:7: header column 'y_counts' says counts, but the samples are read as g"},
      {"milli_g.csv", "x_mg,y_mg,z_mg\n0,0,1000\n",
       ":1:1: header column 'x_mg' is in a unit tova-sim does not read (it reads g and counts)"},
  };
  for (const Case &c : cases) {
    std::string path = write_file(c.name, c.text);
    try {
      RecordingSource::from_csv(path, RecordingUnits::kG);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const RecordingError &error) {
      EXPECT_NE(std::string(error.what()).find(path + c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
  std::string missing = std::string(TOVA_RECORDING_TEST_DIR) + "/no_such_recording.csv";
  try {
    RecordingSource::from_csv(missing, RecordingUnits::kG);
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const RecordingError &error) {
    EXPECT_EQ(std::string(error.what()), "cannot open recording " + missing + ": No such file or directory");
  }
}

// The healthy fan at low speed, played into the accelerometer and read back over I2C the way the
// firmware reads it: the counts are the recording's g at +-2 g, between the recorded extremes.
TEST(RecordingSource, RealCeilingFanRecordingReachesTheFirmwareAsCounts) {
  const std::filesystem::path file = std::filesystem::path(TOVA_SHARED_DATA_DIR) / "ceiling-fan" / "fan_0_low_0_weight.csv";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << file << " is absent: no shared recordings on this machine";

  RecordingSource recording = RecordingSource::from_csv(file.string(), RecordingUnits::kG);
  ASSERT_EQ(recording.size(), 117000u);  // every line but the header
  EXPECT_EQ(recording.recorded(0), (Acceleration{-0.012695, 0.203125, 0.970703}));
  Acceleration lowest{1e9, 1e9, 1e9}, highest{-1e9, -1e9, -1e9};
  for (std::size_t i = 0; i < recording.size(); ++i) {
    for (std::size_t axis = 0; axis < 3; ++axis) {
      lowest[axis] = std::min(lowest[axis], recording.recorded(i)[axis]);
      highest[axis] = std::max(highest[axis], recording.recorded(i)[axis]);
    }
  }

  I2cBench bench;
  Accelerometer sensor{bench.clock, bench.log, recording};
  bench.i2c.attach(sensor);
  bench.configure_100khz();
  ASSERT_EQ(bench.mem_write_byte(0xD4, Accelerometer::kControlRegister, 0x50), Outcome::kOk);
  // Past the end of the 585 s recording, so that the replay has looped.
  bench.clock.advance_to(600 * kPsPerSecond);
  for (int sample = 0; sample < 20; ++sample) {
    std::array<uint8_t, 6> bytes{};
    for (uint8_t i = 0; i < 6; ++i) {
      ASSERT_EQ(bench.mem_read_byte(0xD5, static_cast<uint8_t>(Accelerometer::kOutXLowRegister + i), bytes[i]), Outcome::kOk);
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
      auto counts = static_cast<int16_t>(bytes[2 * axis] | bytes[2 * axis + 1] << 8);
      EXPECT_GE(counts, std::floor(lowest[axis] * 16384) - 1) << "axis " << axis;
      EXPECT_LE(counts, std::ceil(highest[axis] * 16384) + 1) << "axis " << axis;
    }
    EXPECT_GT(sensor.output()[2], 14000) << "gravity on Z, about 0.97 g";
    bench.clock.advance_to(bench.clock.now() + 5 * kMs);
  }
  EXPECT_GT(sensor.samples_latched(), 100000u);
  EXPECT_EQ(bench.log.count(), 0u);
}

}  // namespace
}  // namespace sim::test
