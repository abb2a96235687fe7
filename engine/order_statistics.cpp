// Sorting and order statistics of one axis.
//
// merge_sort: recursive top-down merge sort of axis_signal[first..last] (both included), the
// halves split at (first + last) / 2. Halves already in order (left's last not greater than
// right's first) cost that one comparison and nothing else; otherwise the left half is copied
// to axis_scratch[0..mid-first] and merged with the right half in place, taking the left
// value when it is less than the right one and the right value otherwise. So between equal
// values the right half's goes first (no value changes by it), and a NaN, which fails every
// comparison, leaves an axis holding one partly ordered.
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

void swap_pair(float *pair) {
  const float low = pair[1];
  pair[1] = pair[0];
  pair[0] = low;
}

// Merges the run run[0..left_count-1] with the run that follows it up to end. Only the left
// run moves to scratch: the merge refills from run[0] upwards and never overtakes the right
// run's next unread value, so a right tail left over is already in its place.
void merge_runs(float *run, int left_count, const float *end) {
  float *left = axis_scratch;
  for (int n = 0; n < left_count; ++n) left[n] = run[n];
  const float *left_end = left + left_count;
  const float *right = run + left_count;
  float *out = run;
  float l = *left;
  float r = *right;
  for (;;) {
    if (l < r) {
      *out++ = l;
      if (++left == left_end) return;
      l = *left;
    } else {
      *out++ = r;
      if (++right == end) break;
      r = *right;
    }
  }
  while (left != left_end) *out++ = *left++;
}

}  // namespace

void merge_sort(uint16_t first, uint16_t last) {
  if (last <= first + 1) {
    // One value, or two: the merge of two single values is a compare-and-swap, taken exactly
    // when the in-order check fails.
    if (last == first + 1 && axis_signal[first] > axis_signal[last]) swap_pair(&axis_signal[first]);
    return;
  }
  const auto mid = static_cast<uint16_t>((first + last) / 2);
  merge_sort(first, mid);
  merge_sort(static_cast<uint16_t>(mid + 1), last);
  if (!(axis_signal[mid] > axis_signal[mid + 1])) return;
  merge_runs(&axis_signal[first], mid - first + 1, &axis_signal[last + 1]);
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
