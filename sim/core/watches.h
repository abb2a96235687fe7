// Actions tied to code addresses (a function's entry, a return site), which the simulator runs
// outside emulation when execution reaches them. The block hook asks at every block whether
// one sits at its start, so flash keeps a flag per halfword for the answer; anywhere else the
// table itself is asked.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "memory_map.h"

namespace sim {

class Watches {
 public:
  using Id = uint64_t;

  Watches();

  Id add(uint32_t address, std::function<void()> action);
  void remove(Id id);

  // For the block hook: stop before the block at `address` to run its watches? Not when the
  // core resumes at the address whose watches have just run (see run()).
  bool stop_at(uint32_t address) {
    if (!watched(address)) return false;
    if (resume_at_ == address) {
      resume_at_.reset();
      return false;
    }
    return true;
  }
  // Runs the watches at `address` in the order they were added, each once, until `halted()`
  // says the run is over. An action may add or remove watches.
  void run(uint32_t address, const std::function<bool()> &halted);
  // The core goes on at `address`, whose watches have run: the block there is entered without
  // running them again.
  void resume_at(uint32_t address) { resume_at_ = address; }
  // A reset: the core starts afresh, with no block half entered.
  void forget_resume() { resume_at_.reset(); }

 private:
  struct Watch {
    Id id;
    std::function<void()> action;
  };

  bool watched(uint32_t address) const {
    uint32_t flash_offset = address - kFlashBase;
    if (flash_offset < kFlashSize) return flags_[flash_offset / 2] != 0;
    return !watches_.empty() && watches_.count(address) != 0;
  }
  void set_flag(uint32_t address, uint8_t value);

  std::vector<uint8_t> flags_;  // per halfword of flash: a watch sits there
  std::unordered_map<uint32_t, std::vector<Watch>> watches_;
  Id next_id_ = 1;
  std::optional<uint32_t> resume_at_;
};

}  // namespace sim
