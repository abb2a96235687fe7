// The wait states flash adds to the core's cycles, and the accelerator that hides them, as
// FLASH_ACR sets them up. Flash delivers 128-bit lines: a line the core needs and the flash
// interface does not hold costs LATENCY cycles. It holds, for instruction fetches, the line in
// use, the next line when prefetch is on (straight-line code never waits; a time cost of the
// prefetch itself is not modelled), and with the instruction cache on the 64 lines last fetched
// (least recently used out); for data reads (literal pools), the 8 lines of the data cache when
// it is on. A missed line enters the cache that is on; a cache reset empties it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

struct FlashTiming {
  unsigned latency = 0;  // wait states
  bool prefetch = false;
  bool instruction_cache = false;
  bool data_cache = false;
  // Counters of ACR ICRST/DCRST writes: a change empties that cache.
  uint32_t instruction_cache_resets = 0;
  uint32_t data_cache_resets = 0;
  bool operator==(const FlashTiming &) const = default;
};

// A fully associative cache of `kLines` flash lines with least-recently-used replacement, in
// constant time per access.
template <unsigned kLines>
class LineCache {
 public:
  explicit LineCache(uint32_t flash_lines) : slot_of_(flash_lines, kNone) { clear(); }
  // True on a hit; on a miss the line replaces the least recently used one.
  bool access(uint32_t line) {
    uint8_t slot = slot_of_[line];
    if (slot == kNone) {
      slot = tail_;
      if (line_[slot] != kEmpty) slot_of_[line_[slot]] = kNone;
      line_[slot] = line;
      slot_of_[line] = slot;
      to_front(slot);
      return false;
    }
    to_front(slot);
    return true;
  }
  void clear() {
    for (uint32_t line : line_)
      if (line != kEmpty) slot_of_[line] = kNone;
    line_.fill(kEmpty);
    for (unsigned i = 0; i < kLines; ++i) {
      previous_[i] = static_cast<uint8_t>(i == 0 ? kNone : i - 1);
      next_[i] = static_cast<uint8_t>(i + 1 == kLines ? kNone : i + 1);
    }
    head_ = 0;
    tail_ = kLines - 1;
  }

 private:
  static constexpr uint8_t kNone = 0xFF;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;
  static_assert(kLines < kNone);
  void to_front(uint8_t slot) {
    if (slot == head_) return;
    next_[previous_[slot]] = next_[slot];
    if (next_[slot] != kNone) previous_[next_[slot]] = previous_[slot];
    if (slot == tail_) tail_ = previous_[slot];
    previous_[slot] = kNone;
    next_[slot] = head_;
    previous_[head_] = slot;
    head_ = slot;
  }
  std::vector<uint8_t> slot_of_;  // per flash line: its slot, or kNone
  std::array<uint32_t, kLines> line_{};
  std::array<uint8_t, kLines> previous_{}, next_{};
  uint8_t head_ = 0, tail_ = 0;
};

class FlashAccelerator {
 public:
  static constexpr uint32_t kLineBytes = 16;

  explicit FlashAccelerator(uint32_t flash_bytes);

  void configure(const FlashTiming &timing);
  const FlashTiming &timing() const { return timing_; }
  // Forgets every line held (a reset of the flash interface).
  void reset();

  // Wait cycles for fetching code from flash offset `first` to `last` (inclusive), in order.
  uint32_t fetch(uint32_t first, uint32_t last) {
    uint32_t line = first / kLineBytes, end = last / kLineBytes;
    if (line == current_line_ && end == line) return 0;
    uint32_t waits = 0;
    for (; line <= end; ++line) waits += fetch_line(line);
    return waits;
  }
  // Wait cycles for a data read at flash offset `offset`.
  uint32_t read(uint32_t offset) {
    uint32_t line = offset / kLineBytes;
    if (timing_.data_cache && data_cache_.access(line)) return 0;
    return timing_.latency;
  }

 private:
  uint32_t fetch_line(uint32_t line);

  static constexpr uint32_t kNoLine = 0xFFFFFFFF;
  FlashTiming timing_;
  uint32_t current_line_ = kNoLine;
  LineCache<64> instruction_cache_;
  LineCache<8> data_cache_;
};

}  // namespace sim
