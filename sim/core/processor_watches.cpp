// Processor: watches at addresses, call costs and the fast-forwarded busy wait.
#include <algorithm>
#include <cstring>

#include "armv7m.h"
#include "hex.h"
#include "processor.h"

namespace sim {

using namespace armv7m;

Processor::WatchId Processor::on_reach(uint32_t address, std::function<void()> action) {
  address &= ~1u;
  WatchId id = next_watch_id_++;
  watches_[address].push_back({id, std::move(action)});
  if (address - kFlashBase < kFlashSize) watch_flags_[(address - kFlashBase) / 2] = 1;
  return id;
}

void Processor::remove_watch(WatchId id) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    auto &list = it->second;
    auto found = std::find_if(list.begin(), list.end(), [id](const Watch &watch) { return watch.id == id; });
    if (found == list.end()) continue;
    list.erase(found);
    if (list.empty()) {
      if (it->first - kFlashBase < kFlashSize) watch_flags_[(it->first - kFlashBase) / 2] = 0;
      watches_.erase(it);
    }
    return;
  }
}

void Processor::run_watches(uint32_t address) {
  auto it = watches_.find(address);
  if (it != watches_.end()) {
    // Copy the ids first: an action may add or remove watches.
    std::vector<WatchId> ids;
    for (const Watch &watch : it->second) ids.push_back(watch.id);
    for (WatchId id : ids) {
      auto current = watches_.find(address);
      if (current == watches_.end()) break;
      auto found = std::find_if(current->second.begin(), current->second.end(), [id](const Watch &w) { return w.id == id; });
      if (found == current->second.end()) continue;
      std::function<void()> action = found->action;
      action();
      if (halt_) return;
    }
  }
  pc_ = cpu_.reg(UC_ARM_REG_PC) & ~1u;
  if (pc_ == address) resume_without_watch_at_ = address;
}

void Processor::on_call(uint32_t address, std::function<void(const CallCost &)> done) {
  call_observers_.push_back(std::make_unique<std::function<void(const CallCost &)>>(std::move(done)));
  auto *observer = call_observers_.back().get();
  on_reach(address, [this, observer] {
    OpenCall call;
    call.return_address = cpu_.reg(UC_ARM_REG_LR) & ~1u;
    call.sp = cpu_.reg(UC_ARM_REG_SP);
    call.thread_start = instructions_ - handler_instructions_;
    call.handler_start = handler_instructions_;
    call.thread_cycles_start = cycles_ - handler_cycles_;
    call.handler_cycles_start = handler_cycles_;
    call.time_start = clock_.now();
    call.done = observer;
    uint32_t return_address = call.return_address, sp = call.sp;
    call.return_watch = on_reach(return_address, [this, return_address, sp] {
      auto open = std::find_if(open_calls_.rbegin(), open_calls_.rend(), [&](const OpenCall &c) {
        return c.return_address == return_address && c.sp == sp;
      });
      if (open == open_calls_.rend() || cpu_.reg(UC_ARM_REG_SP) != sp) return;
      OpenCall finished = *open;
      open_calls_.erase(std::next(open).base());
      remove_watch(finished.return_watch);
      CallCost cost{instructions_ - handler_instructions_ - finished.thread_start,
                    handler_instructions_ - finished.handler_start,
                    cycles_ - handler_cycles_ - finished.thread_cycles_start,
                    handler_cycles_ - finished.handler_cycles_start, clock_.now() - finished.time_start};
      (*finished.done)(cost);
    });
    open_calls_.push_back(call);
  });
}

void Processor::enable_fast_wait(uint32_t address) {
  on_reach(address, [this] { fast_wait(); });
}

void Processor::fast_wait() {
  auto loop_count = static_cast<int32_t>(cpu_.reg(UC_ARM_REG_R0));
  auto known = wait_costs_.find(loop_count);
  if (known == wait_costs_.end()) {
    // Let this call run and note what it costs; the call observer below fills the table.
    uint32_t return_address = cpu_.reg(UC_ARM_REG_LR) & ~1u;
    uint32_t sp = cpu_.reg(UC_ARM_REG_SP);
    uint64_t thread_start = instructions_ - handler_instructions_;
    uint64_t thread_cycles_start = cycles_ - handler_cycles_;
    auto watch = std::make_shared<WatchId>(0);
    *watch = on_reach(return_address, [this, return_address, sp, thread_start, thread_cycles_start, loop_count, watch] {
      if (cpu_.reg(UC_ARM_REG_SP) != sp || (cpu_.reg(UC_ARM_REG_PC) & ~1u) != return_address) return;
      wait_costs_[loop_count] = {instructions_ - handler_instructions_ - thread_start,
                                 cycles_ - handler_cycles_ - thread_cycles_start};
      remove_watch(*watch);
    });
    return;
  }
  // Return as the loop would: straight to the caller, stack as on entry.
  uint32_t return_address = cpu_.reg(UC_ARM_REG_LR);
  cpu_.set_reg(UC_ARM_REG_PC, return_address & ~1u);
  forget_previous_block();  // the measured cycles hold the return's refill
  instructions_ += known->second.instructions;
  fast_forwarded_ += known->second.instructions;
  stall_left_ = known->second.cycles;
  stall_depth_ = exceptions_.active_stack().size();
}

void Processor::stall_step() {
  uint64_t until_event = next_sync_ > cycles_ ? next_sync_ - cycles_ : 1;
  uint64_t step = std::min(stall_left_, until_event);
  cycles_ += step;
  stall_left_ -= step;
  sync_time();
}

}  // namespace sim
