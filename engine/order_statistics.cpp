// Sorting and order statistics of one axis.
//
// merge_sort: top-down merge sort of axis_signal[first..last] (both included), the halves split
// at (first + last) / 2; a stretch whose length is a power of two (the whole axis) runs as the
// same merges bottom-up, without recursion. Halves already in order (left's last not greater
// than right's first) cost that one comparison and nothing else; otherwise they are merged,
// taking the left value when it is less than the right one and the right value otherwise. So
// between equal values the right half's goes first (no value changes by it), and a NaN, which
// fails every comparison, leaves an axis holding one partly ordered. A merge of two single
// values is a compare-and-swap, and blocks of four values are sorted in registers with the
// comparisons and picks of those merges; a longer merge copies the left half to
// axis_scratch[0..mid-first] (+infinity behind it in axis_scratch[mid-first+1]) and merges it
// with the right half in place.
//
// Percentiles at position q*255: (s[j+1] - s[j]) * w + s[j], difference, product, sum.
// Value entropy: -sum p*ln p over runs of equal values of the sorted axis, p = run * 1/256,
// terms added in ascending order of the values starting from 0, the last run's term added
// last as -((p*ln p) + H). ln p comes from ln_share, so host and target agree to the bit, and
// each product p*ln p, p = run x 1/256, from the table share_term of exactly those products.
#include "tova_internal.h"

#include <cmath>
#include <cstring>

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
  const float *v = axis_signal;
  const float *const end = axis_signal + kSamples;
  float value = *v++;
  const float *term = share_term;  // the term of the run so far
  float entropy_sum = 0.0f;
  do {
    const float next = *v++;
    if (next == value) {
      ++term;
    } else {  // a NaN ends a run and is one of its own
      entropy_sum = entropy_sum + *term;
      term = share_term;
      value = next;
    }
  } while (v != end);
  return -(*term + entropy_sum);
}

// The merge of two single values is a compare-and-swap, taken exactly when the in-order check
// fails.
inline void order_pair(float &first, float &second) {
  if (first > second) {
    const float low = second;
    second = first;
    first = low;
  }
}

// Merges the run run[0..left_count-1] with the run that follows it up to end. Only the left
// run moves to scratch: the merge refills from run[0] upwards and never overtakes the right
// run's next unread value, so a right tail left over is already in its place. Behind the
// copied left run stands +infinity, which no value is greater than (and a NaN is not
// compared greater either): once the left run is used up, every further comparison picks
// the right value, which then only rewrites itself, so the loop need not watch the left end.
[[gnu::always_inline]] inline void merge_runs(float *run, int left_count, const float *end) {
  float *left = axis_scratch;
  std::memcpy(left, run, sizeof(float) * static_cast<size_t>(left_count));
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

// Four values: the two pairs' compare-and-swaps, the in-order check and the merge of the pairs,
// all in registers; every branch of the merge makes the comparisons merge_runs would make, in
// its order, and picks as it would.
void sort_four(float *values) {
  float a = values[0];
  float b = values[1];
  float c = values[2];
  float d = values[3];
  order_pair(a, b);
  order_pair(c, d);
  if (b > c) {
    // b < c fails, as b > c holds: a pick of a is followed by c.
    float out[4];
    if (a < c) {
      out[0] = a;
      out[1] = c;
      if (b < d) {
        out[2] = b;
        out[3] = d;
      } else {
        out[2] = d;
        out[3] = b;
      }
    } else {
      out[0] = c;
      if (a < d) {
        out[1] = a;
        if (b < d) {
          out[2] = b;
          out[3] = d;
        } else {
          out[2] = d;
          out[3] = b;
        }
      } else {
        out[1] = d;
        out[2] = a;
        out[3] = b;
      }
    }
    a = out[0];
    b = out[1];
    c = out[2];
    d = out[3];
  }
  values[0] = a;
  values[1] = b;
  values[2] = c;
  values[3] = d;
}

// The in-order check of two sorted neighbours, and their merge when it fails.
[[gnu::always_inline]] inline void merge_neighbours(float *run, int left_count, const float *end) {
  if (run[left_count - 1] > run[left_count]) merge_runs(run, left_count, end);
}

// A count that is a power of two (at least 2) is halved exactly all the way down, so the
// top-down sort's merges are those of a bottom-up pass, width by width: each merge reads only
// its own stretch, which the merges of its halves left final, so the order of merges of
// disjoint stretches changes nothing. The first two widths go four values at a time.
// One width of the bottom-up pass; a constant width lets the left run's copy be a few
// load-multiple and store-multiple instructions.
template <int width>
void merge_width(float *values, int count) {
  for (int i = 0; i + 2 * width <= count; i += 2 * width) {
    merge_neighbours(values + i, width, values + i + 2 * width);
  }
}

void sort_power_of_two(float *values, int count) {
  static_assert(kSamples <= 256, "the widths below cover stretches of up to 256 values");
  if (count == 2) {
    order_pair(values[0], values[1]);
    return;
  }
  for (int i = 0; i < count; i += 4) sort_four(values + i);
  merge_width<4>(values, count);
  merge_width<8>(values, count);
  merge_width<16>(values, count);
  merge_width<32>(values, count);
  merge_width<64>(values, count);
  merge_width<128>(values, count);
}

}  // namespace

void merge_sort(uint16_t first, uint16_t last) {
  if (first >= last) return;
  const int count = last - first + 1;
  if ((count & (count - 1)) == 0) {
    sort_power_of_two(&axis_signal[first], count);
    return;
  }
  const auto mid = static_cast<uint16_t>((first + last) / 2);
  merge_sort(first, mid);
  merge_sort(static_cast<uint16_t>(mid + 1), last);
  merge_neighbours(&axis_signal[first], mid - first + 1, &axis_signal[last + 1]);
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
