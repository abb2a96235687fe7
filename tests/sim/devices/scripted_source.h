// Vibration sources for device tests: a steady acceleration, or any function of time.
#pragma once

#include <functional>
#include <utility>

#include "devices/vibration_source.h"

namespace sim::test {

class ScriptedSource final : public VibrationSource {
 public:
  explicit ScriptedSource(Acceleration steady) : script_([steady](Picoseconds) { return steady; }) {}
  explicit ScriptedSource(std::function<Acceleration(Picoseconds)> script) : script_(std::move(script)) {}
  Acceleration sample(Picoseconds time) override {
    ++samples_taken;
    return script_(time);
  }
  unsigned samples_taken = 0;

 private:
  std::function<Acceleration(Picoseconds)> script_;
};

}  // namespace sim::test
