// Remembers whether a limit of the chip is being broken, so that a model warns when the
// misuse begins rather than at every register access while it lasts.
#pragma once

namespace sim {

class ViolationLatch {
 public:
  // True when `broken` holds now and did not at the previous check: time to warn.
  bool newly_broken(bool broken) {
    bool fresh = broken && !broken_;
    broken_ = broken;
    return fresh;
  }
  void clear() { broken_ = false; }

 private:
  bool broken_ = false;
};

}  // namespace sim
