// The byte stream of a TCP link, read as a receiver reads it off the network: whatever the bytes
// and however the reads cut them, every packet that comes out is one a sender could have written,
// and framing the packets again gives back exactly the bytes they were read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/PacketStreams.h"
#include "transport/TransportPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] % 64;  // the size of each read
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;
  TcpRecordReader reader;
  std::vector<uint8_t> framed;
  bool broken = false;
  for (size_t at = 0; at < length && !broken; at += chunk) {
    const uint8_t* in = stream + at;
    size_t left = std::min(chunk, length - at);
    for (;;) {
      const TcpRecordReader::Status status = reader.Take(&in, &left);
      if (status == TcpRecordReader::Status::kBroken) {
        broken = true;
        break;
      }
      if (status == TcpRecordReader::Status::kNeedMore) break;
      TransportHeader header;
      if (reader.PacketSize() < size_t(kTransportHeaderSize) || reader.PacketSize() > size_t(kTransportPacketMax) ||
          !ReadTransportHeader(reader.Packet(), reader.PacketSize(), &header)) {
        std::abort();
      }
      uint8_t prefix[kTcpPrefixSize];
      WriteTcpPrefix(prefix, uint16_t(reader.PacketSize()));
      framed.insert(framed.end(), prefix, prefix + kTcpPrefixSize);
      framed.insert(framed.end(), reader.Packet(), reader.Packet() + reader.PacketSize());
    }
  }
  if (framed.size() > length || (!framed.empty() && memcmp(framed.data(), stream, framed.size()) != 0)) std::abort();
  return 0;
}
