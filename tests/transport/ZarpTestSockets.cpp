/*
 * Makes datagram sockets for the Zarp tests and finds those the process already holds. The search
 * walks the descriptor numbers and asks each for its local address, so it needs no help from the
 * code that opened them.
 */
#include "ZarpTestSockets.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

std::vector<ZarpBoundSocket> ZarpSocketsBoundTo(uint32_t address) {
  std::vector<ZarpBoundSocket> found;
  rlimit limit{};
  // Scans up to the descriptor limit but at most 65536 numbers, which also serves when the limit
  // is unlimited or cannot be read.
  const int descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? int(limit.rlim_cur) : 65536;
  for (int fd = 0; fd < descriptors; ++fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    // Closed descriptors and those that are not sockets fail getsockname and are passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET ||
        local.sin_addr.s_addr != address) {
      continue;
    }
    ZarpBoundSocket socket;
    socket.port = ntohs(local.sin_port);
    char device[IFNAMSIZ + 1] = {};
    socklen_t size = sizeof device;
    if (getsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, &size) == 0) socket.device = device;
    found.push_back(socket);
  }
  return found;
}

int ZarpTestDatagramSocket(const char* address, timeval wait, sockaddr_in* bound) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, address, &local.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof local;
  // The port was left 0 for the system to choose, so the chosen one has to be read back for the
  // caller.
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  *bound = local;
  return fd;
}
