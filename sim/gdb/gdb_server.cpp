#include "gdb/gdb_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim::gdb {

GdbServer::GdbServer(uint16_t port) {
  auto fail = [port](const char *what) {
    throw std::runtime_error("--gdb: cannot " + std::string(what) + " 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(errno));
  };
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("open a socket for");
  int yes = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this host only
  if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(listener_);
    fail("listen on");
  }
  if (listen(listener_, 1) != 0) {
    close(listener_);
    fail("listen on");
  }
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
  port_ = ntohs(address.sin_port);
}

GdbServer::~GdbServer() {
  if (client_ >= 0) close(client_);
  close(listener_);
}

bool GdbServer::client_waiting() const {
  struct pollfd watch = {listener_, POLLIN, 0};
  return poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN);
}

// Reads what the client has sent into events; false once the client is gone.
bool GdbServer::pump(bool block) {
  if (!connected_) return false;
  struct pollfd watch = {client_, POLLIN, 0};
  int ready = poll(&watch, 1, block ? -1 : 0);
  if (ready < 0 && errno == EINTR) return true;
  if (ready == 0) return true;
  uint8_t buffer[4096];
  ssize_t got = recv(client_, buffer, sizeof buffer, 0);
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (got <= 0) {
    connected_ = false;
    return false;
  }
  for (ssize_t i = 0; i < got; ++i)
    if (std::optional<RspEvent> event = decoder_.feed(buffer[i])) events_.push_back(std::move(*event));
  return true;
}

bool GdbServer::send_raw(const std::string &bytes) {
  size_t sent = 0;
  while (connected_ && sent < bytes.size()) {
    ssize_t n = send(client_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) connected_ = false;
    else sent += static_cast<size_t>(n);
  }
  return connected_;
}

bool GdbServer::send_packet(const std::string &payload) {
  last_packet_ = encode_packet(payload);
  return send_raw(last_packet_);
}

// While the target runs: has the client asked it to stop, or gone?
bool GdbServer::interrupted() {
  if (!pump(false)) return true;
  auto found = std::find_if(events_.begin(), events_.end(),
                            [](const RspEvent &event) { return event.kind == RspEvent::Kind::kInterrupt; });
  if (found == events_.end()) return false;
  events_.erase(found);
  return true;
}

GdbServer::End GdbServer::serve(Target &target) {
  client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0 && errno == EINTR) return End::kDisconnected;  // a signal: tova-sim is asked to end
  if (client_ < 0) throw std::runtime_error(std::string("--gdb: accepting the debugger failed: ") + std::strerror(errno));
  int yes = 1;
  setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  connected_ = true;
  decoder_ = RspDecoder();
  events_.clear();
  last_packet_.clear();
  RspSession session(target);
  auto is_interrupted = [this] { return interrupted(); };
  auto has_input = [this] { return !pump(false) || !events_.empty(); };
  bool free_running = false;
  End end = End::kDisconnected;
  while (true) {
    if (free_running && events_.empty()) {
      // After `monitor reset`: the board runs until the debugger sends something.
      target.resume(false, has_input);
      free_running = false;
    }
    if (events_.empty() && !pump(true)) break;
    if (events_.empty()) continue;
    RspEvent event = std::move(events_.front());
    events_.pop_front();
    switch (event.kind) {
      case RspEvent::Kind::kAck:
      case RspEvent::Kind::kInterrupt: continue;  // an interrupt that came after the stop it asked for
      case RspEvent::Kind::kNak: send_raw(last_packet_); continue;
      case RspEvent::Kind::kBadChecksum: send_raw("-"); continue;
      case RspEvent::Kind::kOversized:
        send_raw("+");
        send_packet("E05");
        continue;
      case RspEvent::Kind::kPacket: break;
    }
    send_raw("+");
    RspSession::Reply reply = session.handle(event.payload, is_interrupted);
    if (!reply.console.empty()) send_raw(encode_packet(reply.console));
    if (reply.send) send_packet(reply.payload);
    if (session.killed()) {
      end = End::kKilled;
      break;
    }
    if (session.detached()) {
      end = End::kDetached;
      break;
    }
    if (session.take_free_run()) free_running = true;
    if (!connected_) break;
  }
  close(client_);
  client_ = -1;
  connected_ = false;
  // After the run's end the client is served until it goes: it acknowledges and asks on.
  if (end == End::kDisconnected && session.target_exited()) end = End::kTargetExited;
  return end;
}

}  // namespace sim::gdb
