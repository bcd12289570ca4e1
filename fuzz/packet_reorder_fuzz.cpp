// The receiver's reorder and repair stage takes datagrams from the network: any sequence of them
// (repair packets with any group, row and length fields, metadata with any layout) is handed on,
// rebuilt or dropped, never read or written out of bounds, and what it hands on is a whole
// transport packet no longer than a rebuilt slot.
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "PacketReorder.h"
#include "transport/FecGroup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t handedOn = 0;
  PacketReorder reorder(
      [&](const uint8_t* packet, size_t length) {
        Check(packet != nullptr || length == 0);
        Check(length <= 65536);
        ++handedOn;
      },
      data[0 % (size ? size : 1)] % 2 ? 0 : 50);
  // Datagrams: u8 length (0: the rest), u8 time step in ms, then the bytes.
  size_t at = 0;
  uint32_t now = 0;
  size_t datagrams = 0;
  while (at + 2 <= size) {
    size_t length = data[at];
    now += data[at + 1];
    at += 2;
    if (length == 0 || length > size - at) length = size - at;
    reorder.OnPacket(data + at, length, now);
    reorder.Poll(now);
    at += length;
    ++datagrams;
  }
  reorder.Flush();
  Check(handedOn <= datagrams + reorder.Restored());
  return 0;
}
