// The debugger's connection: a TCP listener on 127.0.0.1 only (a debugger on another host is
// out of scope), one client at a time, packets framed by rsp_packet.h and answered by
// rsp_session.h. A client that detaches or goes away, even in the middle of a packet, leaves
// the board running and the listener open for the next one.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "gdb/rsp_packet.h"
#include "gdb/rsp_session.h"

namespace sim::gdb {

class GdbServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port the system picks); throws std::runtime_error
  // naming the port when that cannot be done.
  explicit GdbServer(uint16_t port);
  ~GdbServer();
  GdbServer(const GdbServer &) = delete;
  GdbServer &operator=(const GdbServer &) = delete;

  uint16_t port() const { return port_; }
  // True when a client is waiting to be accepted; does not block.
  bool client_waiting() const;

  enum class End { kDetached, kDisconnected, kKilled, kTargetExited };
  // Accepts a client (waiting for one if none is there yet) and serves it until it is done.
  End serve(Target &target);

 private:
  bool pump(bool block);
  bool send_raw(const std::string &bytes);
  bool send_packet(const std::string &payload);
  bool interrupted();

  int listener_ = -1;
  uint16_t port_ = 0;
  int client_ = -1;
  bool connected_ = false;
  RspDecoder decoder_;
  std::deque<RspEvent> events_;
  std::string last_packet_;  // sent again on a `-`
};

}  // namespace sim::gdb
