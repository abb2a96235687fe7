#include "csv_reader.h"
#include "input_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tova::tool {
namespace {

struct GoodCase {
  const char *name;
  std::string text;
  std::optional<Units> units;
  std::vector<float> values;
};
void PrintTo(const GoodCase &c, std::ostream *os) { *os << c.name; }

class CsvReadsAs : public testing::TestWithParam<GoodCase> {};

TEST_P(CsvReadsAs, Values) {
  const GoodCase &c = GetParam();
  const std::vector<float> values = parse_csv(c.text, "rec.csv", c.units);
  ASSERT_EQ(values.size(), c.values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(c.values[i])) {
      EXPECT_TRUE(std::isnan(values[i])) << "value " << i;
    } else {
      EXPECT_EQ(values[i], c.values[i]) << "value " << i;
    }
  }
}

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Layouts, CsvReadsAs,
    testing::Values(
        GoodCase{"no_header", "1,2,3\n-4,5.5,6\n", {}, {1, 2, 3, -4, 5.5f, 6}},
        GoodCase{"header", "x,y,z\n1,2,3\n", {}, {1, 2, 3}},
        GoodCase{"no_final_newline", "1,2,3\n4,5,6", {}, {1, 2, 3, 4, 5, 6}},
        GoodCase{"crlf_blank_lines_spaces", "x, y, z\r\n\r\n 1 , 2,3\r\n\n", {}, {1, 2, 3}},
        GoodCase{"columns_in_any_order", "z,x,y\n3,1,2\n", {}, {1, 2, 3}},
        GoodCase{"extra_column_skipped", "time_ms,acc_x,acc_y,acc_z\n17,1,2,3\n", {}, {1, 2, 3}},
        GoodCase{"byte_order_mark", "\xEF\xBB\xBFx,y,z\n1,2,3\n", {}, {1, 2, 3}},
        GoodCase{"plus_sign_and_exponent", "+1,2e3,-3E-1\n", {}, {1, 2000, -0.3f}},
        GoodCase{"decimal_rounded_once_to_float", "0.1,16777217,1e-50\n", {},
                 {0.1f, 16777216.0f, 0.0f}},
        GoodCase{"non_finite_accepted", "NaN,INF,-Infinity\n", {}, {kNaN, kInf, -kInf}},
        // The recordings' own header: x_g,y_g,z_g selects g without --units.
        GoodCase{"g_from_header", "x_g,y_g,z_g\n0.047363,0.246094,0.973633\n", {},
                 {776, 4032, 15952}},
        GoodCase{"units_flag_beats_header", "x_g,y_g,z_g\n0.5,1,2\n", Units::counts,
                 {0.5f, 1, 2}},
        GoodCase{"g_flag_without_header", "0.5,-0.5,1\n", Units::g, {8192, -8192, 16384}},
        GoodCase{"units_flag_reads_unknown_unit", "x_mg,y_mg,z_mg\n1,2,3\n", Units::counts, {1, 2, 3}},
        GoodCase{"g_non_finite_unchanged", "nan,inf,-inf\n", Units::g, {kNaN, kInf, -kInf}},
        GoodCase{"empty_file", "", {}, {}}),
    [](const auto &test) { return std::string(test.param.name); });

struct BadCase {
  const char *name;
  std::string text;
  std::optional<Units> units;
  std::string message;  // the whole message, file:line: column
};
void PrintTo(const BadCase &c, std::ostream *os) { *os << c.name; }

class CsvRejects : public testing::TestWithParam<BadCase> {};

TEST_P(CsvRejects, WithPlace) {
  const BadCase &c = GetParam();
  try {
    parse_csv(c.text, "rec.csv", c.units);
    FAIL() << "accepted";
  } catch (const InputError &error) {
    EXPECT_EQ(std::string(error.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CsvRejects,
    testing::Values(
        BadCase{"word_in_data", "x,y,z\n1,2,3\n4,abc,6\n", {},
                "rec.csv:3: column 2: 'abc' is not a number"},
        BadCase{"trailing_junk", "1,2,3\n4,5,6q\n", {}, "rec.csv:2: column 3: '6q' is not a number"},
        BadCase{"bad_field_in_g", "x_g,y_g,z_g\n\n0.1,0.2,zz\n", {},
                "rec.csv:3: column 3: 'zz' is not a number"},
        BadCase{"first_line_half_numeric", "1,y,3\n", {}, "rec.csv:1: column 2: 'y' is not a number"},
        BadCase{"empty_field", "1,,3\n", {}, "rec.csv:1: column 2: empty field"},
        BadCase{"too_few_fields", "1,2,3\n4,5\n", {}, "rec.csv:2: 2 fields, expected 3 (x,y,z)"},
        BadCase{"too_many_fields", "x,y,z\n1,2,3,4\n", {}, "rec.csv:2: 4 fields, expected 3 (x,y,z)"},
        BadCase{"beyond_float", "1e39,0,0\n", {}, "rec.csv:1: column 1: '1e39' is beyond the "
                                                 "single-precision range"},
        BadCase{"beyond_double", "0,1e400,0\n", {}, "rec.csv:1: column 2: '1e400' is out of range"},
        BadCase{"beyond_double_with_junk", "0,1e400x,0\n", {},
                "rec.csv:1: column 2: '1e400x' is not a number"},
        BadCase{"header_without_z", "x,y,w\n1,2,3\n", {},
                "rec.csv:1: header has no column for the z axis (expected names such as x, x_g "
                "or acc_x)"},
        BadCase{"header_axis_twice", "x,x_g,y,z\n", {}, "rec.csv:1: header names the x axis "
                                                        "twice (column 2)"},
        // Milli-g read as counts would be 16 times too small, without a word.
        BadCase{"header_unit_unknown", "x_mg,y_mg,z_mg\n1,2,3\n", {},
                "rec.csv:1: column 'x_mg' is in a unit tova does not read (it reads g and counts); "
                "convert it, or give --units g|counts to read the values as such"}),
    [](const auto &test) { return std::string(test.param.name); });

struct GCase {
  double g;
  float counts;
};

TEST(CountsFromG, RoundsHalvesAwayAndSaturates) {
  const GCase cases[] = {
      {0.0, 0},
      {1.0, 16384},
      {-1.0, -16384},
      {0.5 / 16384, 1},             // exactly half a count: away from zero
      {-0.5 / 16384, -1},
      {0.49 / 16384, 0},
      {1.5 / 16384, 2},
      {2.5 / 16384, 3},             // not to even
      {1.99993896484375, 32767},    // 32767 / 16384: the top count itself
      {2.0, 32767},                 // +2 g is one count beyond what the part reports
      {-2.0, -32768},
      {-2.1, -32768},
      {15.9, 32767},
      {1e30, 32767},
  };
  for (const GCase &c : cases) EXPECT_EQ(counts_from_g(c.g), c.counts) << "g = " << c.g;
  EXPECT_TRUE(std::isnan(counts_from_g(std::nan(""))));
  EXPECT_EQ(counts_from_g(-INFINITY), -kInf);
}

}  // namespace
}  // namespace tova::tool
