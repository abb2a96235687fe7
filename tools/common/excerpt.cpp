#include "excerpt.h"

#include <cstdio>

namespace tova::common {
namespace {

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The longest prefix of `text` of at most `limit` bytes that ends between UTF-8 sequences.
std::string_view prefix_within(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && is_continuation_byte(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

std::string printable(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string quoted_excerpt(std::string_view text, std::size_t limit) {
  const std::string_view shown = prefix_within(text, limit);
  std::string result;
  result.reserve(shown.size() + 32);
  result += '\'';
  result += printable(shown);
  result += '\'';
  if (shown.size() < text.size()) {
    result += "... (";
    result += std::to_string(text.size());
    result += " bytes)";
  }
  return result;
}

std::string cut_to(std::string_view text, std::size_t limit) {
  const std::string_view shown = prefix_within(text, limit);
  std::string result = printable(shown);
  if (shown.size() < text.size()) result += "...";
  return result;
}

}  // namespace tova::common
