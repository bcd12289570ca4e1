// The sockets this process has bound to one address: their ports and the devices they are tied
// to (SO_BINDTODEVICE), found by asking every open descriptor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZarpBoundSocket {
  uint16_t port = 0;   // host order
  std::string device;  // "" when not tied to a device
};

std::vector<ZarpBoundSocket> ZarpSocketsBoundTo(uint32_t address);  // network order
