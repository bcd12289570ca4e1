// The receiver reads datagrams from the network: any sequence of them (the input cut into
// datagrams by a length byte before each) is counted and grouped without a crash, and the counts
// stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ReceivedStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t slicePackets = 0;
  ReceivedStream stream([&slicePackets](ReceivedFrame&& frame) {
    for (const auto& [type, packets] : frame.slices) {
      if (!IsVideoPacketType(type)) std::abort();
      slicePackets += packets.size();
    }
  });
  size_t at = 0;
  uint64_t datagrams = 0;
  while (at < size) {
    const size_t length = data[at++];
    const size_t take = length < size - at ? length : size - at;
    stream.OnPacket(data + at, take);
    at += take;
    ++datagrams;
  }
  stream.Flush();
  if (stream.Packets() + stream.Duplicates() + stream.Malformed() != datagrams) std::abort();
  if (slicePackets + stream.LatePackets() > stream.Packets()) std::abort();
  return 0;
}
