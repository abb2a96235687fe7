// Any byte stream through the framing and into the commands, on the fake target: nothing the
// client sends may crash the server or make it read or write out of bounds.
#include <cstddef>
#include <cstdint>

#include "fake_target.h"
#include "gdb/rsp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::gdb::test::FakeTarget target;
  sim::gdb::RspSession session(target);
  sim::gdb::RspDecoder decoder;
  for (size_t i = 0; i < size; ++i) {
    std::optional<sim::gdb::RspEvent> event = decoder.feed(data[i]);
    if (event && event->kind == sim::gdb::RspEvent::Kind::kPacket) {
      sim::gdb::RspSession::Reply reply = session.handle(event->payload, [] { return false; });
      (void)sim::gdb::encode_packet(reply.payload);
    }
  }
  return 0;
}
