#include "gdb/rsp_packet.h"

namespace sim::gdb {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<RspEvent> RspDecoder::feed(uint8_t byte) {
  char c = static_cast<char>(byte);
  if (c == '$') {  // a new packet, also when one was left unfinished
    state_ = State::kPayload;
    payload_.clear();
    oversized_ = false;
    sum_ = 0;
    return std::nullopt;
  }
  switch (state_) {
    case State::kIdle:
      if (c == '+') return RspEvent{RspEvent::Kind::kAck, {}};
      if (c == '-') return RspEvent{RspEvent::Kind::kNak, {}};
      if (byte == 0x03) return RspEvent{RspEvent::Kind::kInterrupt, {}};
      return std::nullopt;
    case State::kPayload:
    case State::kEscaped:
      if (c == '#') {
        state_ = State::kChecksumHigh;
        return std::nullopt;
      }
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (state_ == State::kPayload && c == '}') {
        state_ = State::kEscaped;
        return std::nullopt;
      }
      if (payload_.size() < kMaxPayload)
        payload_.push_back(state_ == State::kEscaped ? static_cast<char>(byte ^ 0x20) : c);
      else
        oversized_ = true;
      state_ = State::kPayload;
      return std::nullopt;
    case State::kChecksumHigh:
    case State::kChecksumLow: {
      int digit = hex_value(c);
      if (state_ == State::kChecksumHigh) {
        checksum_ = digit < 0 ? -1 : digit << 4;
        state_ = State::kChecksumLow;
        return std::nullopt;
      }
      state_ = State::kIdle;
      bool good = checksum_ >= 0 && digit >= 0 && (checksum_ | digit) == sum_;
      std::string payload = std::move(payload_);
      payload_.clear();
      if (!good) return RspEvent{RspEvent::Kind::kBadChecksum, {}};
      if (oversized_) return RspEvent{RspEvent::Kind::kOversized, {}};
      return RspEvent{RspEvent::Kind::kPacket, std::move(payload)};
    }
  }
  return std::nullopt;
}

std::string encode_packet(std::string_view payload) {
  std::string out = "$";
  uint8_t sum = 0;
  auto put = [&](char c) {
    out.push_back(c);
    sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
  };
  for (char c : payload) {
    if (c == '#' || c == '$' || c == '}' || c == '*') {
      put('}');
      put(static_cast<char>(c ^ 0x20));
    } else {
      put(c);
    }
  }
  out.push_back('#');
  out.push_back(kDigits[sum >> 4]);
  out.push_back(kDigits[sum & 0xF]);
  return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

std::string to_hex_le(uint64_t value, size_t bytes) {
  std::string out;
  for (size_t i = 0; i < bytes; ++i, value >>= 8) {
    out.push_back(kDigits[(value >> 4) & 0xF]);
    out.push_back(kDigits[value & 0xF]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> from_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int high = hex_value(text[i]), low = hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

std::optional<uint64_t> from_hex_le(std::string_view text) {
  std::optional<std::vector<uint8_t>> bytes = from_hex(text);
  if (!bytes || bytes->empty() || bytes->size() > 8) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = bytes->size(); i-- > 0;) value = value << 8 | (*bytes)[i];
  return value;
}

std::optional<uint64_t> parse_hex_number(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

}  // namespace sim::gdb
