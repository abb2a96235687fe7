// The GDB remote serial protocol's framing, apart from any target: `$payload#cc` with cc the
// modulo-256 sum of the payload's bytes as sent, `}` escaping a `#`, `$`, `}` or `*` as the byte
// XOR 0x20, `+` and `-` acknowledging, and the lone byte 0x03 asking a running target to stop.
// Also the hex forms the packets carry numbers and memory in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

// The longest payload a client may send (offered in qSupported as PacketSize); a packet longer
// than this is read to its end, answered as too long, and not acted on.
inline constexpr size_t kMaxPayload = 16384;

struct RspEvent {
  enum class Kind {
    kPacket,       // a well-formed packet: payload unescaped
    kBadChecksum,  // to be answered with `-` so that the client sends it again
    kOversized,    // well formed but longer than kMaxPayload
    kInterrupt,    // 0x03 outside a packet
    kAck,          // `+`
    kNak,          // `-`: the client wants the last reply again
  };
  Kind kind;
  std::string payload;
};

// Cuts a byte stream into events; bytes between packets other than the ones above are noise
// and ignored, and a `$` inside a packet starts it over.
class RspDecoder {
 public:
  std::optional<RspEvent> feed(uint8_t byte);
  // True while part of a packet has been read: a client that goes now leaves it unfinished.
  bool inside_packet() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kPayload, kEscaped, kChecksumHigh, kChecksumLow };

  State state_ = State::kIdle;
  std::string payload_;
  bool oversized_ = false;
  uint8_t sum_ = 0;
  int checksum_ = 0;
};

// `$payload#cc`, escaping what must be escaped.
std::string encode_packet(std::string_view payload);

std::string to_hex(std::span<const uint8_t> bytes);
// Little-endian, as the target stores it: the order a register travels in.
std::string to_hex_le(uint64_t value, size_t bytes);
// Pairs of hex digits; nullopt on an odd length or a non-hex digit.
std::optional<std::vector<uint8_t>> from_hex(std::string_view text);
std::optional<uint64_t> from_hex_le(std::string_view text);
// A big-endian hex number as addresses and lengths are written (1 to 16 digits).
std::optional<uint64_t> parse_hex_number(std::string_view text);

}  // namespace sim::gdb
