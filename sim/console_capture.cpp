#include "console_capture.h"

namespace sim {

void ConsoleCapture::byte(uint8_t value) {
  char c = static_cast<char>(value);
  text_.push_back(c);
  if (echo_ != nullptr) {
    if (before_echo_) before_echo_();
    std::fputc(value, echo_);
    std::fflush(echo_);
  }
  if (c != '\n') {
    current_line_.push_back(c);
    return;
  }
  if (!current_line_.empty() && current_line_.back() == '\r') current_line_.pop_back();
  ++lines_;
  if (current_line_.rfind(kPredictionPrefix, 0) == 0) ++prediction_lines_;
  std::string line;
  line.swap(current_line_);
  if (line_observer_) line_observer_(line);
}

}  // namespace sim
