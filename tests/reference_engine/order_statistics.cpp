// Sorting and order statistics of one axis.
//
// merge_sort: recursive top-down merge sort of axis_signal[first..last] (both included),
// merging into axis_scratch[0..last-first] and copying back; halves already in order cost one
// comparison and no copying. Between equal values the right half's goes first (no value
// changes by it). A NaN fails every comparison, so an axis holding one comes out partly
// ordered.
//
// Percentiles at position q*255: (s[j+1] - s[j]) * w + s[j], difference, product, sum.
// Value entropy: -sum p*ln p over runs of equal values of the sorted axis, p = run * 1/256,
// terms added in ascending order of the values starting from 0, the last run's term added
// last as -((p*ln p) + H). ln p comes from ln_share, so host and target agree to the bit.
#include "tova_internal.h"

namespace tova {

namespace {


struct Percentile {
  int below;  // index of the sorted value at or below the position
  float weight;
};
// The 5th percentile's weight is the float one step below 0.75 (0x3F3FFFF0), not 0.75.
constexpr Percentile kP5At{12, 0.74999905f};
constexpr Percentile kP25At{63, 0.75f};
constexpr Percentile kP75At{191, 0.25f};
constexpr Percentile kP95At{242, 0.25f};
constexpr Percentile kMedianAt{127, 0.5f};

float percentile(Percentile at) {
  const float low = axis_signal[at.below];
  return (axis_signal[at.below + 1] - low) * at.weight + low;
}

float share_term(int run) {
  const float share = static_cast<float>(run) * kOneOver256;
  return share * ln_share[run - 1];
}

float value_entropy() {
  int run = 1;
  float value = axis_signal[0];
  float entropy_sum = 0.0f;
  for (int j = 1; j < kSamples; ++j) {
    if (axis_signal[j] == value) {
      ++run;
    } else {
      entropy_sum = entropy_sum + share_term(run);
      run = 1;
      value = axis_signal[j];
    }
  }
  return -(share_term(run) + entropy_sum);
}

}  // namespace

void merge_sort(uint16_t first, uint16_t last) {
  if (first >= last) return;
  const auto mid = static_cast<uint16_t>((first + last) / 2);
  merge_sort(first, mid);
  merge_sort(static_cast<uint16_t>(mid + 1), last);
  if (!(axis_signal[mid] > axis_signal[mid + 1])) return;

  int i = first;
  int j = mid + 1;
  int k = 0;
  while (i <= mid && j <= last) {
    if (axis_signal[i] < axis_signal[j]) {
      axis_scratch[k] = axis_signal[i++];
    } else {
      axis_scratch[k] = axis_signal[j++];
    }
    ++k;
  }
  while (j <= last) axis_scratch[k++] = axis_signal[j++];
  while (i <= mid) axis_scratch[k++] = axis_signal[i++];
  for (int n = 0; n <= last - first; ++n) axis_signal[first + n] = axis_scratch[n];
}

OrderStatistics order_statistics() {
  OrderStatistics result{};
  result.p5 = percentile(kP5At);
  result.p25 = percentile(kP25At);
  result.p75 = percentile(kP75At);
  result.p95 = percentile(kP95At);
  result.median = percentile(kMedianAt);
  result.value_entropy = value_entropy();
  return result;
}

}  // namespace tova
