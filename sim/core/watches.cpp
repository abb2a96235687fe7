#include "watches.h"

#include <algorithm>

namespace sim {

Watches::Watches() : flags_(kFlashSize / 2, 0) {}

void Watches::set_flag(uint32_t address, uint8_t value) {
  if (address - kFlashBase < kFlashSize) flags_[(address - kFlashBase) / 2] = value;
}

Watches::Id Watches::add(uint32_t address, std::function<void()> action) {
  address &= ~1u;
  Id id = next_id_++;
  watches_[address].push_back({id, std::move(action)});
  set_flag(address, 1);
  return id;
}

void Watches::remove(Id id) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    auto &list = it->second;
    auto found = std::find_if(list.begin(), list.end(), [id](const Watch &watch) { return watch.id == id; });
    if (found == list.end()) continue;
    list.erase(found);
    if (list.empty()) {
      set_flag(it->first, 0);
      watches_.erase(it);
    }
    return;
  }
}

void Watches::run(uint32_t address, const std::function<bool()> &halted) {
  auto it = watches_.find(address);
  if (it == watches_.end()) return;
  // Copy the ids first: an action may add or remove watches.
  std::vector<Id> ids;
  for (const Watch &watch : it->second) ids.push_back(watch.id);
  for (Id id : ids) {
    auto current = watches_.find(address);
    if (current == watches_.end()) break;
    auto found = std::find_if(current->second.begin(), current->second.end(), [id](const Watch &w) { return w.id == id; });
    if (found == current->second.end()) continue;
    std::function<void()> action = found->action;
    action();
    if (halted()) return;
  }
}

}  // namespace sim
