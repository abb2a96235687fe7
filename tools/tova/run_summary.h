// The one-line account of a replay that `tova run` prints on standard error.
#pragma once

#include "replay.h"

#include <cstddef>
#include <string>

namespace tova::tool {

class RunSummary {
 public:
  // Counts the call, and the NaN and infinite values of its buffer (one per axis value).
  void add(const CallRecord &record, const Buffer &buffer);

  // "2000 buffers: 10 learn, 1990 detect (1990 scored); similarity min 0 mean 97.4 max 100;
  //  non-finite values: 0 NaN, 0 +Inf, 0 -Inf"
  std::string line() const;

 private:
  std::size_t nan_values_ = 0;
  std::size_t positive_infinite_values_ = 0;
  std::size_t negative_infinite_values_ = 0;
  std::size_t learn_calls_ = 0;
  std::size_t detect_calls_ = 0;
  std::size_t scored_ = 0;
  unsigned similarity_min_ = 0;
  unsigned similarity_max_ = 0;
  unsigned long long similarity_sum_ = 0;
};

}  // namespace tova::tool
