// Names a parameterised test case after the `name` of its table row.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace sim::test {

struct CaseName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row> &row) const {
    return row.param.name;
  }
};

}  // namespace sim::test
