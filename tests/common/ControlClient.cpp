#include "common/ControlClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(const char* address, int port) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  socketAddress.sin_port = htons(uint16_t(port));
  inet_pton(AF_INET, address, &socketAddress.sin_addr);
  return socketAddress;
}

bool SendAll(int descriptor, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t now = send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (now <= 0) return false;
    sent += size_t(now);
  }
  return true;
}

// A connection whose two ends are one socket: TCP's simultaneous open lets a client that was
// given the server's own (free) port as its source connect to itself.
bool ConnectedToItself(int descriptor) {
  sockaddr_in local{}, peer{};
  socklen_t localLength = sizeof(local), peerLength = sizeof(peer);
  return getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
         getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
         local.sin_port == peer.sin_port && local.sin_addr.s_addr == peer.sin_addr.s_addr;
}

}  // namespace

ControlReply AskControl(int port, const std::string& request, const char* from, std::chrono::seconds limit) {
  ControlReply reply;
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (descriptor < 0) return reply;
  // The source port is chosen at connect time, from the connect range's half: a bind to port 0
  // draws from the half FreeTcpPort draws from, and could take the very port a server under test
  // is about to listen on (holding it, and a time-wait after it, from the server's bind).
  const int on = 1;
  setsockopt(descriptor, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
  const sockaddr_in local = Loopback(from, 0);
  const sockaddr_in server = Loopback("127.0.0.1", port);
  if (bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
      connect(descriptor, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) != 0 ||
      ConnectedToItself(descriptor)) {
    close(descriptor);
    return reply;
  }
  reply.connected = true;
  SendAll(descriptor, request);
  const auto sent = std::chrono::steady_clock::now();
  const auto giveUp = sent + limit;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
    pollfd readable{descriptor, POLLIN, 0};
    if (left.count() <= 0 || poll(&readable, 1, int(left.count())) <= 0) break;
    const ssize_t got = recv(descriptor, chunk, sizeof(chunk), 0);
    if (got <= 0) {  // closed, or reset by a server that read nothing
      reply.closed = true;
      break;
    }
    reply.answer.append(chunk, size_t(got));
  }
  reply.closedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
  close(descriptor);
  return reply;
}

bool SendAndReset(int port, const std::string& request) {
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in server = Loopback("127.0.0.1", port);
  const bool sent = connect(descriptor, reinterpret_cast<const sockaddr*>(&server), sizeof(server)) == 0 &&
                    SendAll(descriptor, request);
  const linger abort{1, 0};
  setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  close(descriptor);
  return sent;
}

std::string ControlResult(int port, const std::string& request, const char* from, std::chrono::seconds limit) {
  const ControlReply reply = AskControl(port, request, from, limit);
  const std::string prefix = "result=";
  if (reply.answer.compare(0, prefix.size(), prefix) == 0) return reply.answer.substr(prefix.size());
  return "<" + reply.answer + ">";
}

int FreeTcpPort() {
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback("0.0.0.0", 0);
  socklen_t length = sizeof(address);
  int port = -1;
  if (bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(descriptor);
  return port;
}

int HoldTcpPort(int port) {
  const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = Loopback("0.0.0.0", port);
  if (bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(descriptor, 1) != 0) {
    close(descriptor);
    return -1;
  }
  return descriptor;
}
