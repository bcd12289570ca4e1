// Datagram sockets of the Zarp tests: one bound at a free port, and the sockets this process has
// bound to one address (their ports and the devices they are tied to, SO_BINDTODEVICE), found by
// asking every open descriptor.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstdint>
#include <string>
#include <vector>

struct ZarpBoundSocket {
  uint16_t port = 0;   // host order
  std::string device;  // "" when not tied to a device
};

std::vector<ZarpBoundSocket> ZarpSocketsBoundTo(uint32_t address);  // network order

// A datagram socket bound to the address (dotted text) at a free port, whose receives give up
// after the wait; the address it is bound to in *bound. -1 when it cannot be made or bound.
int ZarpTestDatagramSocket(const char* address, timeval wait, sockaddr_in* bound);
