#include "run_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tova::tool {

void RunSummary::add(const CallRecord &record, const Buffer &buffer) {
  for (const float v : buffer) {
    if (std::isnan(v)) ++nan_values_;
    else if (v == INFINITY) ++positive_infinite_values_;
    else if (v == -INFINITY) ++negative_infinite_values_;
  }
  if (record.kind == CallKind::learn) {
    ++learn_calls_;
    return;
  }
  ++detect_calls_;
  if (record.status != TOVA_OK || !record.similarity) return;
  const unsigned similarity = *record.similarity;
  similarity_min_ = scored_ == 0 ? similarity : std::min(similarity_min_, similarity);
  similarity_max_ = scored_ == 0 ? similarity : std::max(similarity_max_, similarity);
  similarity_sum_ += similarity;
  ++scored_;
}

std::string RunSummary::line() const {
  char similarity[96];
  if (scored_ == 0) {
    std::snprintf(similarity, sizeof similarity, "no similarity scored");
  } else {
    std::snprintf(similarity, sizeof similarity, "similarity min %u mean %.1f max %u",
                  similarity_min_, static_cast<double>(similarity_sum_) / static_cast<double>(scored_),
                  similarity_max_);
  }
  char text[256];
  std::snprintf(text, sizeof text,
                "%zu buffers: %zu learn, %zu detect (%zu scored); %s; "
                "non-finite values: %zu NaN, %zu +Inf, %zu -Inf",
                learn_calls_ + detect_calls_, learn_calls_, detect_calls_, scored_, similarity, nan_values_,
                positive_infinite_values_, negative_infinite_values_);
  return text;
}

}  // namespace tova::tool
