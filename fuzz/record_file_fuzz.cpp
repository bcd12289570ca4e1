// A record file of sent packets, read back as a receiver or an analysis tool reads it from disk:
// every record that is read lies inside the file, holds a packet a sender could have written, and
// the records read cover the file from its start without gaps.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/PacketStreams.h"
#include "transport/TransportPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  for (;;) {
    const size_t before = offset;
    const uint8_t* packet = nullptr;
    size_t length = 0;
    const RecordStatus status = ReadRecord(data, size, &offset, &packet, &length);
    if (status != RecordStatus::kRecord) {
      if (offset != before) std::abort();
      break;
    }
    TransportHeader header;
    if (packet != data + before + kRecordHeadSize || offset != before + kRecordHeadSize + length ||
        offset > size || !ReadTransportHeader(packet, length, &header) || length > size_t(kTransportPacketMax)) {
      std::abort();
    }
  }
  return 0;
}
