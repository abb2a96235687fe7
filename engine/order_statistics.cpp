// Sorting and order statistics of one axis.
//
// merge_sort: recursive top-down merge sort of axis_signal[first..last] (both included), the
// halves split at (first + last) / 2. Halves already in order (left's last not greater than
// right's first) cost that one comparison and nothing else; otherwise the left half is copied
// to axis_scratch[0..mid-first] (+infinity behind it in axis_scratch[mid-first+1]) and merged
// with the right half in place, taking the left
// value when it is less than the right one and the right value otherwise. So between equal
// values the right half's goes first (no value changes by it), and a NaN, which fails every
// comparison, leaves an axis holding one partly ordered.
//
// Percentiles at position q*255: (s[j+1] - s[j]) * w + s[j], difference, product, sum.
// Value entropy: -sum p*ln p over runs of equal values of the sorted axis, p = run * 1/256,
// terms added in ascending order of the values starting from 0, the last run's term added
// last as -((p*ln p) + H). ln p comes from ln_share, so host and target agree to the bit, and
// each product p*ln p, p = run x 1/256, from the table share_term of exactly those products.
#include "tova_internal.h"

#include <cmath>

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

float value_entropy() {
  int run = 1;
  float value = axis_signal[0];
  float entropy_sum = 0.0f;
  for (int j = 1; j < kSamples; ++j) {
    if (axis_signal[j] == value) {
      ++run;
    } else {
      entropy_sum = entropy_sum + share_term[run - 1];
      run = 1;
      value = axis_signal[j];
    }
  }
  return -(share_term[run - 1] + entropy_sum);
}

// One value, or two: the merge of two single values is a compare-and-swap, taken exactly
// when the in-order check fails.
inline void sort_one_or_two(uint16_t first, uint16_t last) {
  if (last != first + 1) return;
  const float low = axis_signal[last];
  const float high = axis_signal[first];
  if (high > low) {
    axis_signal[first] = low;
    axis_signal[last] = high;
  }
}

// A half of one or two values is sorted here rather than by a call.
inline void sort_half(uint16_t first, uint16_t last) {
  if (last <= first + 1) {
    sort_one_or_two(first, last);
  } else {
    merge_sort(first, last);
  }
}

// Merges the run run[0..left_count-1] with the run that follows it up to end. Only the left
// run moves to scratch: the merge refills from run[0] upwards and never overtakes the right
// run's next unread value, so a right tail left over is already in its place. Behind the
// copied left run stands +infinity, which no value is greater than (and a NaN is not
// compared greater either): once the left run is used up, every further comparison picks
// the right value, which then only rewrites itself, so the loop need not watch the left end.
void merge_runs(float *run, int left_count, const float *end) {
  float *left = axis_scratch;
  if (left_count == 2) {
    left[0] = run[0];
    left[1] = run[1];
  } else {
    for (int n = 0; n < left_count; ++n) left[n] = run[n];
  }
  left[left_count] = INFINITY;
  const float *right = run + left_count;
  float *out = run;
  float l = *left++;
  float r = *right++;
  // Two states, each ending with the next comparison: "the last pick was left" and "the last
  // pick was right"; left and right point behind the values held in l and r.
  if (!(l < r)) goto take_right;
take_left:
  *out++ = l;
  l = *left++;
  if (l < r) goto take_left;
take_right:
  *out++ = r;
  if (right == end) goto right_done;
  r = *right++;
  if (l < r) goto take_left;
  goto take_right;
right_done:
  --left;
  const float *left_end = axis_scratch + left_count;
  while (left != left_end) *out++ = *left++;
}

}  // namespace

void merge_sort(uint16_t first, uint16_t last) {
  if (last <= first + 1) {
    sort_one_or_two(first, last);
    return;
  }
  const auto mid = static_cast<uint16_t>((first + last) / 2);
  sort_half(first, mid);
  sort_half(static_cast<uint16_t>(mid + 1), last);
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
