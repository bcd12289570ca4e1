// The Zarp flows read acknowledgement datagrams from the network, the receiver data and echo
// datagrams: any bytes of any length give an
// acknowledgement or nothing, never a read outside the datagram; the further numbers read are
// those that lie wholly inside it. The receiver answers within its acknowledgement size and hands
// on only bytes inside the datagram, a second copy never. The same bytes as a queued packet switch forms without writing
// past the buffer, and two switches give the packet back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "ZarpDecoder.h"
#include "transport/ZarpWire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the datagram is caught.
  std::vector<uint8_t> datagram(data, data + size);
  const ZarpAck ack = ReadZarpAck(datagram.data(), datagram.size());
  Check(ack.valid == (size >= 2));
  Check(ack.furtherCount >= 0 && ack.furtherCount <= ZarpAck::kMaxFurther);
  Check(size < 9 ? ack.furtherCount == 0 : 9 + 2 * static_cast<size_t>(ack.furtherCount) <= size);
  Check(!ack.reprobe || size <= 5);

  ZarpDecoder decoder;
  for (int copy = 0; copy < 2; ++copy) {
    const ZarpDecoder::Result result = decoder.OnDatagram(datagram.data(), datagram.size());
    Check(result.ackLength <= ZarpDecoder::kMaxAck);
    if (result.packet) {
      Check(copy == 0);
      Check(result.packet >= datagram.data() && result.packet + result.packetLength == datagram.data() + size);
    }
    if (result.ackLength > 0) Check(ReadZarpAck(result.ack, result.ackLength).valid);
  }

  constexpr int kCapacity = 64;
  if (size > kCapacity) return 0;
  std::vector<uint8_t> packet(datagram);
  packet.resize(kCapacity);
  const ZarpQueuedTime queued{size >= 9 ? data[5] | (data[6] << 8) | (data[7] << 16) | (uint32_t{data[8]} << 24) : 0u,
                              size >= 13 ? data[9] | (data[10] << 8) | (data[11] << 16) | (uint32_t{data[12]} << 24) : 0u};
  const int switched = ZarpSwitchForm(packet.data(), static_cast<int>(size), kCapacity, queued);
  if (switched < 0) return 0;
  Check(switched <= kCapacity);
  const int back = ZarpSwitchForm(packet.data(), switched, kCapacity, queued);
  Check(back == static_cast<int>(size));
  Check(std::memcmp(packet.data(), data, size) == 0);
  return 0;
}
