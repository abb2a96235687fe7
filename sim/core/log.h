// Warnings from models that see the firmware misuse the hardware. System tests fail on any.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"

namespace sim {

class Log {
 public:
  explicit Log(const Clock &clock) : clock_(clock) {}

  void warn(const std::string &source, const std::string &message) {
    std::string line = "warning: " + source + ": " + message;
    if (warnings_.size() < kKept) warnings_.push_back(line);
    ++count_;
    if (echo_) std::fprintf(stderr, "[%12.6f s] %s\n", static_cast<double>(clock_.now()) / kPsPerSecond, line.c_str());
  }

  size_t count() const { return count_; }
  const std::vector<std::string> &warnings() const { return warnings_; }
  void set_echo(bool echo) { echo_ = echo; }

 private:
  static constexpr size_t kKept = 1000;
  const Clock &clock_;
  std::vector<std::string> warnings_;
  size_t count_ = 0;
  bool echo_ = true;
};

}  // namespace sim
